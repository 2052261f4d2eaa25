#include "LineLog.h"

#include <cstdlib>
#include <cstring>
#include <limits>

LineLog::LineLog(const QString &path, FailureHandler onFailure)
    : m_file(path,
             {QStringLiteral("The line log %1 cannot be opened: %2.\n"
                             "Monitoring goes on without it."),
              QStringLiteral("The line log %1 cannot be written: %2.\n"
                             "Lines are no longer logged; monitoring goes on."),
              QStringLiteral("The line log %1 ended in a cut row (the program was ended while "
                             "writing, or the disk filled); it was ended before this run's "
                             "lines."),
              QStringLiteral("The line log %1 is paused: %2. Lines are kept in memory (up to "
                             "4 MiB) until there is room again; monitoring goes on."),
              QStringLiteral("The line log %1 goes on: its disk has room again. Lines that came "
                             "while it was paused are in it."),
              QStringLiteral("The line log %1 goes on: its disk has room again. Lines that came "
                             "while it was paused are in it, except %2 that did not fit in the "
                             "4 MiB kept meanwhile.")},
             std::move(onFailure))
{
}

LineLog::~LineLog()
{
    endDelivery(); // the file writes out what it holds as it goes
}

namespace
{
QByteArray offsetText(int offsetSeconds)
{
    const int minutes = std::abs(offsetSeconds) / 60;
    return (offsetSeconds < 0 ? '-' : '+') +
           QByteArray::number(minutes / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(minutes % 60).rightJustified(2, '0');
}
} // namespace

QByteArray LineLog::timeStamp(const QDateTime &time)
{
    if (time.timeSpec() == Qt::LocalTime)
        return timeStamp(time.toMSecsSinceEpoch());
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toLatin1() +
           offsetText(time.offsetFromUtc());
}

QByteArray LineLog::timeStamp(qint64 msecsSinceEpoch)
{
    // Working out local time asks the C library, which looks at the time
    // zone file every time: at the device's pace that was a good part of the
    // recorder's work. Offsets change only on whole seconds, so the date,
    // time and offset are worked out once a second.
    struct Second {
        qint64 second = std::numeric_limits<qint64>::min();
        QByteArray dateTime; // up to the seconds' dot
        QByteArray offset;
    };
    thread_local Second cached;
    const qint64 second = msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
    const int millis = int(msecsSinceEpoch - second * 1000);
    if (second != cached.second) {
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(second * 1000);
        cached.dateTime = time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.")).toLatin1();
        cached.offset = offsetText(time.offsetFromUtc());
        cached.second = second;
    }
    QByteArray stamp;
    stamp.reserve(cached.dateTime.size() + 3 + cached.offset.size());
    stamp += cached.dateTime;
    stamp += char('0' + millis / 100);
    stamp += char('0' + millis / 10 % 10);
    stamp += char('0' + millis % 10);
    stamp += cached.offset;
    return stamp;
}

void LineLog::beginDelivery(qint64 receivedAt)
{
    m_prefix = timeStamp(receivedAt) + '\t';
}

void LineLog::beginDelivery(const QDateTime &receivedAt)
{
    m_prefix = timeStamp(receivedAt) + '\t';
}

void LineLog::append(QStringView line)
{
    const qsizetype start = m_local.size();
    m_local.resize(start + m_prefix.size() + line.size() + 1);
    char *out = m_local.data() + start;
    std::memcpy(out, m_prefix.constData(), size_t(m_prefix.size()));
    out += m_prefix.size();
    for (QChar c : line) // received text: every code is a byte value
        *out++ = char(c.unicode());
    *out = '\n';
}

void LineLog::endDelivery()
{
    m_file.handOver(m_local);
    m_local.resize(0); // keeps its capacity
}

void LineLog::setFreeSpaceGuard(const FreeSpaceGuard &guard)
{
    m_file.setFreeSpaceGuard(guard);
}

void LineLog::flush()
{
    endDelivery();
    m_file.flush();
}

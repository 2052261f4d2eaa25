/*
 * Turns received lines into rows of receive time, tab, text and line feed, and gathers them in
 * m_local. beginDelivery sets the time that append puts before each line, so it has to come first;
 * endDelivery passes the gathered rows to m_file in one call.
 */
#include "LineLog.h"

#include <cstdlib>
#include <cstring>

LineLog::LineLog(const QString &path, FailureHandler onFailure)
    : m_file(path,
             {QStringLiteral("The line log %1 cannot be opened: %2.\n"
                             "Monitoring goes on without it."),
              QStringLiteral("The line log %1 cannot be written: %2.\n"
                             "Lines are no longer logged; monitoring goes on."),
              QStringLiteral("The line log %1 ended in a cut row (the disk may have filled); it "
                             "was ended before this run's lines."),
              QStringLiteral("The line log %1 is paused: the disk holding it has less than 1 GiB "
                             "or 5 % free. Lines are not logged until there is room again; "
                             "monitoring goes on.")},
             std::move(onFailure))
{
}

LineLog::~LineLog()
{
    endDelivery(); // the file writes out what it holds as it goes
}

// The sign is written apart from the magnitude, so hours and minutes come from the absolute
// offset: -12600 seconds is 210 minutes and gives -03:30.
QByteArray LineLog::timeStamp(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")).toLatin1() +
           (offset < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') +
           ':' + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

void LineLog::beginDelivery(const QDateTime &receivedAt)
{
    m_prefix = timeStamp(receivedAt) + '\t';
}

// Grows the buffer once for prefix, text and line feed, then fills it in place. The pointer is
// taken after the resize, which may move the data.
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

// Rows of a delivery still under way are handed over first, so they are covered too. The prefix
// stays set, and the delivery can go on afterwards.
void LineLog::flush()
{
    endDelivery();
    m_file.flush();
}

#include "LineLog.h"

#include "Exception.h"
#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr qsizetype WriteSoonerAt = 1 << 20; // a flood is written before the second is up

} // namespace

LineLog::LineLog(const QString &path, FailureHandler onFailure)
    : m_path(path), m_onFailure(std::move(onFailure))
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
    if (m_fd < 0)
        throw Exception(QStringLiteral("The line log %1 cannot be opened: %2.\n"
                                       "Monitoring goes on without it.")
                            .arg(path, systemErrorText(errno)));
    m_writer = std::thread([this] { writerMain(); });
}

LineLog::~LineLog()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
    ::close(m_fd);
}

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
    if (m_local.isEmpty())
        return;
    bool soon;
    {
        std::lock_guard lock(m_mutex);
        if (!m_failed)
            m_pending += m_local;
        soon = m_pending.size() >= WriteSoonerAt;
    }
    m_local.resize(0); // keeps its capacity
    if (soon)
        m_wake.notify_one();
}

void LineLog::flush()
{
    endDelivery();
    std::unique_lock lock(m_mutex);
    const quint64 wanted = ++m_handedOver;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_done >= wanted; });
}

void LineLog::writerMain()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, std::chrono::seconds(1), [this] {
            return m_stop || m_done < m_handedOver || m_pending.size() >= WriteSoonerAt;
        });
        const quint64 handedOver = m_handedOver;
        QByteArray bytes;
        bytes.swap(m_pending);
        const bool stop = m_stop;
        lock.unlock();
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                fail(systemErrorText(n < 0 ? errno : ENOSPC));
                break;
            }
        }
        lock.lock();
        m_done = handedOver;
        m_written.notify_all();
        if (stop)
            return;
    }
}

void LineLog::fail(const QString &reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_failed = true;
        m_pending.clear();
    }
    if (m_onFailure)
        m_onFailure(QStringLiteral("The line log %1 cannot be written: %2.\n"
                                   "Lines are no longer logged; monitoring goes on.")
                        .arg(m_path, reason));
}

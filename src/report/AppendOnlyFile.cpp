#include "AppendOnlyFile.h"

#include "Exception.h"
#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr qsizetype WriteSoonerAt = 1 << 20; // a flood is written before the second is up
constexpr qsizetype KeepAtMost = 4 * WriteSoonerAt;

} // namespace

AppendOnlyFile::AppendOnlyFile(const QString &path, Messages messages, FailureHandler onFailure)
    : m_path(path), m_messages(std::move(messages)), m_onFailure(std::move(onFailure))
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
    if (m_fd < 0)
        throw Exception(m_messages.cannotOpen.arg(path, systemErrorText(errno)));
    struct stat status;
    const bool known = ::fstat(m_fd, &status) == 0;
    m_wasEmpty = known && status.st_size == 0;
    // Two logs appending to one file would mix their rows: a second one, in
    // this program or another, is refused. Devices such as /dev/null are
    // shared freely; where the file system has no such locks, logging goes
    // on without one.
    if (known && S_ISREG(status.st_mode) && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
        ::close(m_fd);
        throw Exception(
            m_messages.cannotOpen.arg(path, QStringLiteral("another log is writing to it")));
    }
    m_writer = std::thread([this] { writerMain(); });
}

AppendOnlyFile::~AppendOnlyFile()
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

void AppendOnlyFile::handOver(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    bool soon;
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_pending.append(bytes);
        soon = m_pending.size() >= WriteSoonerAt;
    }
    if (soon)
        m_wake.notify_one();
}

void AppendOnlyFile::flush()
{
    std::unique_lock lock(m_mutex);
    const quint64 wanted = ++m_flushes;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_done >= wanted; });
}

void AppendOnlyFile::writerMain()
{
    QByteArray bytes; // swapped with the pending buffer, so both keep their capacity
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, std::chrono::seconds(1), [this] {
            return m_stop || m_done < m_flushes || m_pending.size() >= WriteSoonerAt;
        });
        const quint64 flushes = m_flushes;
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
        if (bytes.capacity() > KeepAtMost)
            bytes = QByteArray(); // after a backlog, do not hold on to its memory
        else
            bytes.resize(0);
        lock.lock();
        m_done = flushes;
        m_written.notify_all();
        if (stop)
            return;
    }
}

void AppendOnlyFile::fail(const QString &reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_failed = true;
        m_pending.clear();
    }
    if (m_onFailure)
        m_onFailure(m_messages.cannotWrite.arg(m_path, reason));
}

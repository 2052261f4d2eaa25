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
#include <utility>

namespace
{
constexpr qsizetype WriteSoonerAt = 1 << 20; // a flood is written before the second is up
constexpr qsizetype KeepAtMost = 4 * WriteSoonerAt;

const QString NotAFile = QStringLiteral("it is not a regular file");

bool isFileOrDevice(mode_t mode)
{
    return S_ISREG(mode) || S_ISCHR(mode);
}

// What ends a cut last row of the regular file: nothing when its last byte
// is a line feed (or it cannot be read: a log may be write-only to its
// writer), a line feed, or in a file of quoted rows whose cut row has an
// open quote (an odd count since its start, within the last 64 KiB), a quote
// and a line feed.
QByteArray endOfCutRow(const QByteArray &name, off_t size, bool quoted)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray tail(qsizetype(std::min<off_t>(size, 64 * 1024)), Qt::Uninitialized);
    const ssize_t n = ::pread(fd, tail.data(), size_t(tail.size()), size - tail.size());
    ::close(fd);
    if (n != ssize_t(tail.size()) || tail.isEmpty() || tail.endsWith('\n'))
        return {};
    const QByteArrayView row = QByteArrayView(tail).sliced(tail.lastIndexOf('\n') + 1);
    return quoted && row.count('"') % 2 == 1 ? QByteArrayLiteral("\"\n") : QByteArrayLiteral("\n");
}

// Where the next write() from `from` ends: after the last whole row that
// fits in MaxWrite, or after the row that starts there when it alone is
// longer. A batch is whole rows, so it always ends on a row's end.
qsizetype endOfRowsFrom(QByteArrayView bytes, qsizetype from)
{
    const qsizetype limit = from + AppendOnlyFile::MaxWrite;
    if (limit >= bytes.size())
        return bytes.size();
    const qsizetype lastEnd = bytes.lastIndexOf('\n', limit - 1);
    if (lastEnd >= from)
        return lastEnd + 1;
    const qsizetype rowEnd = bytes.indexOf('\n', limit);
    return rowEnd < 0 ? bytes.size() : rowEnd + 1;
}

} // namespace

AppendOnlyFile::AppendOnlyFile(const QString &path, Messages messages, FailureHandler onFailure,
                               QByteArray header, bool quoted)
    : m_path(path), m_messages(std::move(messages)), m_onFailure(std::move(onFailure))
{
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&](const QString &reason) {
        if (m_fd >= 0)
            ::close(m_fd);
        throw Exception(m_messages.cannotOpen.arg(path, reason));
    };
    // Not blocking: opening a FIFO for writing would wait for a reader, before
    // the window is even shown. A link is followed only when it is the
    // user's own (or the system's, as /dev/stdout): one planted by another
    // user must not make this program append to a file of theirs choosing.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    m_fd = ::open(name.constData(), flags | O_NOFOLLOW, 0644);
    if (m_fd < 0 && errno == ELOOP) {
        struct stat link;
        if (::lstat(name.constData(), &link) == 0 && link.st_uid != ::geteuid() && link.st_uid != 0)
            refuse(QStringLiteral("it is a symbolic link of another user"));
        m_fd = ::open(name.constData(), flags, 0644);
    }
    if (m_fd < 0) {
        const int error = errno;
        struct stat status;
        // A FIFO without a reader, or a socket, says "No such device or address".
        if (error == ENXIO && ::stat(name.constData(), &status) == 0 &&
            !isFileOrDevice(status.st_mode))
            refuse(NotAFile);
        refuse(systemErrorText(error));
    }
    struct stat status;
    if (::fstat(m_fd, &status) != 0)
        refuse(systemErrorText(errno));
    // A FIFO or socket can lose its reader, and a block device is no log.
    // Character devices such as /dev/null are fine.
    if (!isFileOrDevice(status.st_mode))
        refuse(NotAFile);
    // A serial port or a terminal named by mistake would get the rows sent
    // down its line.
    if (S_ISCHR(status.st_mode) && ::isatty(m_fd))
        refuse(QStringLiteral("it is a terminal or serial port, not a file"));
    if (S_ISREG(status.st_mode) && status.st_uid != ::geteuid())
        refuse(QStringLiteral("it belongs to another user"));
    const int opened = ::fcntl(m_fd, F_GETFL);
    if (opened == -1 || ::fcntl(m_fd, F_SETFL, opened & ~O_NONBLOCK) == -1)
        refuse(systemErrorText(errno));
    m_regular = S_ISREG(status.st_mode);
    // Two logs appending to one file would mix their rows: a second one, in
    // this program or another, is refused. Devices such as /dev/null are
    // shared freely; where the file system has no such locks, logging goes
    // on without one.
    if (m_regular && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        refuse(QStringLiteral("another log is writing to it"));
    if (m_regular && status.st_size == 0) {
        m_lead = std::move(header);
    } else if (m_regular) {
        // A disk that filled during an earlier run (or another program) left
        // a cut row: this run's first row would otherwise join it.
        m_lead = endOfCutRow(name, status.st_size, quoted);
        m_leadEndsCutRow = !m_lead.isEmpty();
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
    if (m_fd >= 0)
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

void AppendOnlyFile::setFreeSpaceGuard(const FreeSpaceGuard &guard)
{
    std::lock_guard lock(m_mutex);
    m_guard = guard;
    m_guardChanged = true;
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
        const FreeSpaceGuard guard = m_guard;
        if (std::exchange(m_guardChanged, false))
            m_room.forget();
        lock.unlock();
        if (!bytes.isEmpty() && m_fd >= 0)
            writeOut(bytes, guard);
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

void AppendOnlyFile::writeOut(QByteArray &bytes, const FreeSpaceGuard &guard)
{
    if (m_regular && !m_room.hasRoom(m_fd, guard)) {
        // The batch is dropped whole: no row is cut, and memory stays bounded.
        if (!std::exchange(m_toldPaused, true))
            tell(m_messages.paused.arg(m_path));
        return;
    }
    if (std::exchange(m_toldPaused, false))
        tell(m_messages.resumed.arg(m_path));
    struct stat status;
    const off_t sizeBefore = m_regular && ::fstat(m_fd, &status) == 0 ? status.st_size : -1;
    const qsizetype lead = m_lead.size();
    if (lead > 0)
        bytes.prepend(m_lead);
    int error = 0;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qsizetype end = endOfRowsFrom(bytes, done);
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(end - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : ENOSPC; // EPIPE too: SIGPIPE is ignored
            break;
        }
    }
    if (error == 0) {
        m_lead.clear();
        if (lead > 0 && std::exchange(m_leadEndsCutRow, false))
            tell(m_messages.endedCutRow.arg(m_path));
        return;
    }
    if (sizeBefore >= 0 && done > 0) {
        // Rows hold no line feed: keep those that made it whole, never a cut
        // one that the next run's rows would join (should this fail too,
        // the next run ends the cut row).
        const qsizetype whole = bytes.lastIndexOf('\n', done - 1) + 1;
        [[maybe_unused]] const int taken = ::ftruncate(m_fd, sizeBefore + whole);
    }
    fail(systemErrorText(error));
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
    // Lets go of the file and its lock now, not when the program ends, so
    // another log may take it during this run.
    ::close(m_fd);
    m_fd = -1;
    tell(m_messages.cannotWrite.arg(m_path, reason));
}

void AppendOnlyFile::tell(const QString &message) const
{
    if (m_onFailure)
        m_onFailure(message);
}

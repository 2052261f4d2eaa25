// Linux: the file is opened non-blocking and with O_NOFOLLOW, so that a
// FIFO or a planted link are told apart before anything waits or follows
// them; the writer's lock is flock(), which the kernel drops with the
// descriptor, and the size and the last bytes come from fstat and pread.
#include "AppendFile.h"

#include "Exception.h"
#include "LinkPolicy.h"
#include "SystemError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool isFileOrDevice(mode_t mode)
{
    return S_ISREG(mode) || S_ISCHR(mode);
}

const QString NotAFile = QStringLiteral("it is not a regular file");
} // namespace

AppendFile::AppendFile(const QString &path) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    const auto refuse = [&](const QString &reason) {
        if (fd >= 0)
            ::close(fd);
        throw Exception(reason);
    };
    // Not blocking: opening a FIFO for writing would wait for a reader. A
    // link is followed only when it is the user's own (or the system's, as
    // /dev/stdout): one planted by another user must not make this program
    // append to a file of their choosing.
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    fd = ::open(name.constData(), flags | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == ELOOP) {
        struct stat link;
        if (::lstat(name.constData(), &link) == 0 && !linkpolicy::mayFollow(link))
            refuse(linkpolicy::refusal());
        fd = ::open(name.constData(), flags, 0644);
    }
    if (fd < 0) {
        const int error = errno;
        struct stat status;
        // A FIFO without a reader, or a socket, says "No such device or address".
        if (error == ENXIO && ::stat(name.constData(), &status) == 0 &&
            !isFileOrDevice(status.st_mode))
            refuse(NotAFile);
        refuse(systemErrorText(error));
    }
    struct stat status;
    if (::fstat(fd, &status) != 0)
        refuse(systemErrorText(errno));
    // A FIFO or socket can lose its reader, and a block device is no log.
    // Character devices such as /dev/null are fine.
    if (!isFileOrDevice(status.st_mode))
        refuse(NotAFile);
    // A serial port or a terminal named by mistake would get the rows sent
    // down its line.
    if (S_ISCHR(status.st_mode) && ::isatty(fd))
        refuse(QStringLiteral("it is a terminal or serial port, not a file"));
    if (S_ISREG(status.st_mode) && status.st_uid != ::geteuid())
        refuse(QStringLiteral("it belongs to another user"));
    const int opened = ::fcntl(fd, F_GETFL);
    if (opened == -1 || ::fcntl(fd, F_SETFL, opened & ~O_NONBLOCK) == -1)
        refuse(systemErrorText(errno));
    m_regular = S_ISREG(status.st_mode);
    m_handle = fd;
}

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::lockExclusively()
{
    return ::flock(int(m_handle), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

qint64 AppendFile::size() const
{
    struct stat status;
    return m_handle >= 0 && ::fstat(int(m_handle), &status) == 0 ? qint64(status.st_size) : -1;
}

QByteArray AppendFile::tail(qint64 count) const
{
    const qint64 total = size();
    if (total <= 0)
        return {};
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray bytes(qsizetype(std::min(total, count)), Qt::Uninitialized);
    const ssize_t n = ::pread(fd, bytes.data(), size_t(bytes.size()), off_t(total - bytes.size()));
    ::close(fd);
    return n == ssize_t(bytes.size()) ? bytes : QByteArray();
}

qint64 AppendFile::write(QByteArrayView bytes, QString &error)
{
    for (;;) {
        const ssize_t n = ::write(int(m_handle), bytes.data(), size_t(bytes.size()));
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        // EPIPE too: SIGPIPE is ignored. EFBIG is the file size limit
        // (RLIMIT_FSIZE), whose signal is ignored as well.
        const int code = n < 0 ? errno : ENOSPC;
        m_noRoom = code == ENOSPC || code == EDQUOT ? NoRoom::DiskFull
                   : code == EFBIG                  ? NoRoom::SizeLimit
                                                    : NoRoom::None;
        error = systemErrorText(code);
        return 0;
    }
}

void AppendFile::truncate(qint64 size)
{
    [[maybe_unused]] const int cut = ::ftruncate(int(m_handle), off_t(size));
}

void AppendFile::close()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
}

bool AppendFile::isOpen() const
{
    return m_handle >= 0;
}

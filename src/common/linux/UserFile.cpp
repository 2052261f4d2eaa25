// Linux: links are walked one at a time through O_PATH descriptors, so the
// owner told and the target read are of the same link; the folder of a
// replacement is held open, and the temporary file is made in it with
// O_EXCL|O_NOFOLLOW and renamed onto the name by renameat(), which never
// follows a link at the name. A FIFO or device is opened O_NONBLOCK, so
// that one without a reader is refused at once.
#include "UserFile.h"

#include "Exception.h"
#include "LinkPolicy.h"
#include "SystemError.h"
#include "SystemFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace
{
// What a name leads to once the user's own links are followed.
struct Found {
    QByteArray name;
    bool exists = false;
    bool pipeByDescriptor = false; // /proc's link to a pipe (/dev/stdout in a pipeline)
    struct stat status {
    };
};

[[noreturn]] void refuse(const QString &reason)
{
    throw Exception(reason);
}

QByteArray folderOf(const QByteArray &name)
{
    const qsizetype slash = name.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
}

Found resolve(const QString &path)
{
    Found found;
    found.name = QFile::encodeName(path);
    for (int hops = 0;; ++hops) {
        const int fd = ::open(found.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return found; // nothing there yet
            refuse(systemErrorText(errno));
        }
        if (::fstat(fd, &found.status) != 0) {
            const int error = errno;
            ::close(fd);
            refuse(systemErrorText(error));
        }
        if (!S_ISLNK(found.status.st_mode)) {
            ::close(fd);
            found.exists = true;
            return found;
        }
        if (!linkpolicy::mayFollow(found.status) || hops >= 40) {
            ::close(fd);
            refuse(hops >= 40 ? systemErrorText(ELOOP) : linkpolicy::refusal());
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(fd, "", target, sizeof target);
        const int error = errno;
        struct statfs system {
        };
        const bool inProc = ::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
        ::close(fd);
        if (length < 0)
            refuse(systemErrorText(error));
        const QByteArray next(target, length);
        if (inProc && next.startsWith("pipe:[")) {
            // No name to go on with: the system's own link leads straight to
            // the pipe, and is followed by opening it.
            found.exists = found.pipeByDescriptor = true;
            found.status.st_mode = S_IFIFO;
            found.status.st_uid = ::geteuid();
            return found;
        }
        found.name = next.startsWith('/') ? next : folderOf(found.name) + '/' + next;
    }
}

bool isOwn(const struct stat &status)
{
    return status.st_uid == ::geteuid();
}

const QString NotAFile = QStringLiteral("it is not a regular file");
} // namespace

UserFile::UserFile(const QString &path) : m_path(path)
{
    const Found found = resolve(path);
    const struct stat &status = found.status;
    if (found.exists && (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
        if (!isOwn(status) && status.st_uid != 0)
            refuse(QStringLiteral("it belongs to another user"));
        const int fd = ::open(found.name.constData(),
                              O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                  (found.pipeByDescriptor ? 0 : O_NOFOLLOW));
        if (fd < 0)
            refuse(errno == ENXIO && S_ISFIFO(status.st_mode)
                       ? QStringLiteral("it is a FIFO that no program reads")
                       : systemErrorText(errno));
        struct stat opened {
        };
        const bool told = ::fstat(fd, &opened) == 0;
        const bool same = found.pipeByDescriptor ? S_ISFIFO(opened.st_mode)
                                                 : opened.st_dev == status.st_dev &&
                                                       opened.st_ino == status.st_ino;
        const int flags = ::fcntl(fd, F_GETFL);
        if (!told || !same || flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
            ::close(fd);
            refuse(QStringLiteral("it changed while it was being opened"));
        }
        m_handle = fd;
        return;
    }
    if (found.exists && !S_ISREG(status.st_mode))
        refuse(QStringLiteral("it is neither a regular file nor a FIFO or character device"));
    if (found.exists && !isOwn(status))
        refuse(QStringLiteral("it belongs to another user"));

    const qsizetype slash = found.name.lastIndexOf('/');
    const QByteArray name = found.name.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        refuse(systemErrorText(EISDIR));
    const int folder =
        ::open(folderOf(found.name).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        refuse(systemErrorText(errno));
    // A replaced file keeps its permissions; a new one is its user's alone.
    const mode_t mode = found.exists ? (status.st_mode & 0777) : 0600;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray temporary = '.' + name.left(200) + '.';
        for (int i = 0; i < 8; ++i)
            temporary += "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)];
        const int fd = ::openat(folder, temporary.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            const int error = errno;
            ::close(folder);
            refuse(systemErrorText(error));
        }
        m_handle = fd;
        m_folder = folder;
        m_temporary = QFile::decodeName(temporary);
        m_name = QFile::decodeName(name);
        // open() narrowed the mode by the umask; a replacement keeps its own.
        if (found.exists && ::fchmod(fd, mode) != 0) {
            const int error = errno;
            cancel();
            refuse(systemErrorText(error));
        }
        return;
    }
    ::close(folder);
    refuse(systemErrorText(EEXIST));
}

UserFile::~UserFile()
{
    cancel();
}

QString UserFile::write(QByteArrayView bytes)
{
    if (m_handle < 0)
        return systemErrorText(EBADF);
    return systemfile::writeAll(int(m_handle), bytes);
}

void UserFile::commit()
{
    if (m_handle < 0)
        refuse(systemErrorText(EBADF));
    if (m_temporary.isEmpty()) { // a FIFO or a device: nothing to rename
        const int fd = int(m_handle);
        m_handle = -1;
        if (::close(fd) != 0 && errno != EINTR)
            refuse(systemErrorText(errno));
        return;
    }
    const auto fail = [this](int error) {
        cancel();
        refuse(systemErrorText(error));
    };
    if (::fsync(int(m_handle)) != 0)
        fail(errno);
    const int fd = int(m_handle);
    m_handle = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
    const QByteArray temporary = QFile::encodeName(m_temporary);
    if (::renameat(int(m_folder), temporary.constData(), int(m_folder),
                   QFile::encodeName(m_name).constData()) != 0)
        fail(errno);
    m_temporary.clear();
    ::close(int(m_folder));
    m_folder = -1;
}

void UserFile::cancel() noexcept
{
    if (m_handle >= 0)
        ::close(int(m_handle));
    m_handle = -1;
    if (m_folder >= 0) {
        if (!m_temporary.isEmpty())
            ::unlinkat(int(m_folder), QFile::encodeName(m_temporary).constData(), 0);
        ::close(int(m_folder));
    }
    m_folder = -1;
    m_temporary.clear();
}

namespace userfile
{
void openForReading(QFile &file)
{
    const Found found = resolve(file.fileName());
    if (!found.exists)
        refuse(systemErrorText(ENOENT));
    if (!S_ISREG(found.status.st_mode))
        refuse(NotAFile);
    // Not blocking, and not through a link: what was told above is what is
    // opened, or the opening fails.
    const int fd = ::open(found.name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        refuse(systemErrorText(errno));
    struct stat opened {
    };
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || flags == -1 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        refuse(NotAFile);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(file.errorString());
    }
}

QString folderRefusal(const QString &folder)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return {};
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    if (!isOwn(status) && status.st_uid != 0)
        return QStringLiteral("it belongs to another user");
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("other users can write to it");
    return {};
}
} // namespace userfile

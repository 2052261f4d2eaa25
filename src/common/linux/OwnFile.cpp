// Linux: a file is opened without following a link (O_NOFOLLOW) and told
// apart by what stat says of its kind, owner and count of names.
#include "OwnFile.h"

#include "Exception.h"
#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ownfile
{
namespace
{
QString refusalOf(const struct stat &status)
{
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a regular file");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user");
    if (status.st_nlink > 1)
        return QStringLiteral("it has other names (hard links)");
    return {};
}
} // namespace

QString refusal(const QString &path)
{
    struct stat status {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return {}; // nothing there: the program makes it itself
    return refusalOf(status);
}

int openForWriting(const QString &path, int mode, bool &created)
{
    const QByteArray name = QFile::encodeName(path);
    // Made new where nothing is; a link there, even one leading nowhere,
    // fails this and the next opening alike instead of being followed.
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        throw Exception(error == ELOOP ? QStringLiteral("it is a symbolic link")
                                       : systemErrorText(error));
    }
    struct stat status {
    };
    const QString refused = ::fstat(fd, &status) == 0 ? refusalOf(status) : systemErrorText(errno);
    if (!refused.isEmpty()) {
        ::close(fd);
        throw Exception(refused);
    }
    return fd;
}

} // namespace ownfile

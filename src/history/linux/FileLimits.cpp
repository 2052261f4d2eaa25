// On Linux a process may have a file size limit (RLIMIT_FSIZE, ulimit -f):
// a write past it fails with EFBIG, and a full disk with ENOSPC (a full
// quota with EDQUOT).
#include "FileLimits.h"

#include <QFile>

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>

namespace filelimits
{
bool isFileTooLarge(int systemError)
{
    return systemError == EFBIG;
}

bool isDiskFull(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT; // the disk, or the user's quota
}

bool atFileSizeLimit(const QString &storePath, quint64 room)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    for (const char *suffix : {"", "-wal", "-journal"}) {
        struct stat status {
        };
        const QByteArray name = QFile::encodeName(storePath) + suffix;
        if (::stat(name.constData(), &status) == 0 &&
            rlim_t(status.st_size) + room >= limit.rlim_cur)
            return true;
    }
    return false;
}
} // namespace filelimits

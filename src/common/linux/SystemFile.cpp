// Linux: write() may take part of a buffer (a disk filling up), and
// fdatasync() puts the data on the disk without the file's times.
#include "SystemFile.h"

#include "SystemError.h"

#include <cerrno>
#include <unistd.h>

namespace systemfile
{
QString writeAll(int handle, QByteArrayView bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(handle, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return systemErrorText(n < 0 ? errno : ENOSPC);
    }
    return {};
}

QString syncData(int handle)
{
    // EINVAL: a file of a kind that cannot be synced.
    if (::fdatasync(handle) != 0 && errno != EINVAL)
        return systemErrorText(errno);
    return {};
}
} // namespace systemfile

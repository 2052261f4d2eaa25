#include "FreeSpaceGuard.h"

#include <sys/statvfs.h>

bool FreeSpaceGuard::hasRoom(int fd) const
{
    struct statvfs status;
    if (::fstatvfs(fd, &status) != 0)
        return true;
    // f_bavail: what an unprivileged writer may still use, root's reserve left out.
    return hasRoom(quint64(status.f_bavail) * status.f_frsize,
                   quint64(status.f_blocks) * status.f_frsize);
}

bool FreeSpaceGuard::hasRoom(quint64 freeBytes, quint64 totalBytes) const
{
    if (totalBytes == 0) // a file system that counts no blocks (proc, some FUSE)
        return true;
    return freeBytes >= minFreeBytes && double(freeBytes) >= minFreeShare * double(totalBytes);
}

bool FreeSpaceWatch::hasRoom(int fd, const FreeSpaceGuard &guard)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_known || now - m_askedAt >= std::chrono::seconds(1)) {
        m_room = guard.hasRoom(fd);
        m_known = true;
        m_askedAt = now;
    }
    return m_room;
}

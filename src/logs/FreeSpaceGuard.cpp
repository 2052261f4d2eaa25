#include "FreeSpaceGuard.h"

#include "DiskSpace.h"

#include <QFileInfo>

bool FreeSpaceGuard::hasRoom(const QString &path) const
{
    // The folder, which stays when the file is renamed or removed while open.
    const auto disk = diskspace::of(QFileInfo(path).absolutePath());
    // What this user may still use: root's reserve left out.
    return !disk || hasRoom(disk->available, disk->total);
}

bool FreeSpaceGuard::hasRoom(quint64 freeBytes, quint64 totalBytes) const
{
    if (totalBytes == 0) // a file system that counts no blocks (proc, some FUSE)
        return true;
    return freeBytes >= minFreeBytes && double(freeBytes) >= minFreeShare * double(totalBytes);
}

bool FreeSpaceWatch::hasRoom(const QString &path, const FreeSpaceGuard &guard)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_known || now - m_askedAt >= std::chrono::seconds(1)) {
        m_room = guard.hasRoom(path);
        m_known = true;
        m_askedAt = now;
    }
    return m_room;
}

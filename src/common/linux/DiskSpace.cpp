// Linux: statvfs of the folder, through QStorageInfo.
#include "DiskSpace.h"

#include <QStorageInfo>

#include <algorithm>

namespace diskspace
{
std::optional<Room> of(const QString &folder)
{
    const QStorageInfo disk(folder);
    if (!disk.isValid() || !disk.isReady())
        return std::nullopt;
    return Room{quint64(std::max<qint64>(disk.bytesAvailable(), 0)),
                quint64(std::max<qint64>(disk.bytesTotal(), 0))};
}
} // namespace diskspace

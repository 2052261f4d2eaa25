// Windows: GetDiskFreeSpaceExW asked of the folder itself. QStorageInfo asks
// of the volume's root, found by GetVolumePathNameW and known to
// GetVolumeInformationW: a drive letter that is a folder of another disk (a
// subst or Wine drive, a share) fails there and reads as "cannot tell", so
// nothing held a log or the store back from filling that disk. The folder's
// own answer is the volume it lies on, with the user's quota taken off.
#include "DiskSpace.h"

#include "LongPath.h"

#include <windows.h>

namespace diskspace
{
std::optional<Room> of(const QString &folder)
{
    // A share's folder is only taken with a separator at its end.
    QString name = longpath::win32Form(folder);
    if (!name.endsWith(u'\\'))
        name += u'\\';
    ULARGE_INTEGER available{}, total{};
    // A drive without its medium answers with an error, not a message box.
    const UINT mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const bool known =
        ::GetDiskFreeSpaceExW(name.toStdWString().c_str(), &available, &total, nullptr);
    ::SetErrorMode(mode);
    if (!known)
        return std::nullopt;
    return Room{quint64(available.QuadPart), quint64(total.QuadPart)};
}
} // namespace diskspace

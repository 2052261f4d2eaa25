// On Windows a process has no file size limit of its own; SQLite keeps
// GetLastError's number, which says a full disk two ways (and a full quota
// a third) and a file too large for its file system (FAT32's 4 GiB) another.
#include "FileLimits.h"

#include <windows.h>

namespace filelimits
{
namespace
{
// A user's disk quota used up (winerror.h's 1295, which MinGW's headers leave out).
constexpr int DiskQuotaExceeded = 1295;
} // namespace

bool isFileTooLarge(int systemError)
{
    return systemError == ERROR_FILE_TOO_LARGE;
}

bool isDiskFull(int systemError)
{
    return systemError == ERROR_DISK_FULL || systemError == ERROR_HANDLE_DISK_FULL ||
           systemError == DiskQuotaExceeded;
}

bool atFileSizeLimit(const QString &, quint64)
{
    return false;
}
} // namespace filelimits

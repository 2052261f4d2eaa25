// Windows: Qt's handle is a C runtime descriptor over the file's HANDLE;
// WriteFile may take part of a buffer on a filling disk, and
// FlushFileBuffers puts the data on the disk.
#include "SystemFile.h"

#include "SystemError.h"

#include <io.h>
#include <windows.h>

namespace systemfile
{
namespace
{
HANDLE fileOf(int handle)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
}
} // namespace

QString writeAll(int handle, QByteArrayView bytes)
{
    const HANDLE file = fileOf(handle);
    for (qsizetype done = 0; done < bytes.size();) {
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr))
            return systemErrorText(int(::GetLastError()));
        if (written == 0)
            return systemErrorText(ERROR_DISK_FULL);
        done += written;
    }
    return {};
}

QString syncData(int handle)
{
    // ERROR_INVALID_HANDLE / ERROR_INVALID_FUNCTION: a device that keeps no data.
    if (!::FlushFileBuffers(fileOf(handle))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_INVALID_HANDLE && error != ERROR_INVALID_FUNCTION)
            return systemErrorText(int(error));
    }
    return {};
}
} // namespace systemfile

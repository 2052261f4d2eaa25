// On Windows a port is a DOS device named COMn (\\.\COMn as a path), and
// one that is not there fails to open with ERROR_FILE_NOT_FOUND.
#include "SystemPorts.h"

#include <windows.h>

namespace systemports
{
QString examples()
{
    return QStringLiteral("COM4, COM10");
}

int missingError()
{
    return ERROR_FILE_NOT_FOUND;
}
} // namespace systemports

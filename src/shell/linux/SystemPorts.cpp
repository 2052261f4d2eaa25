// On Linux a port is a device file: named by its file name in /dev or by its
// path, and one that is not there fails to open with ENOENT.
#include "SystemPorts.h"

#include <cerrno>

namespace systemports
{
QString examples()
{
    return QStringLiteral("ttyACM0, /dev/...");
}

int missingError()
{
    return ENOENT;
}
} // namespace systemports

// Windows: a port is a DOS device name (COM4), opened as \\.\COM4 so that
// COM10 and above open too; Windows keeps no folder of stable aliases, so
// a port is known by its own name.
#include "PortNames.h"

#include <windows.h>

namespace portnames
{
namespace
{
const QString DevicePrefix = QStringLiteral("\\\\.\\");
} // namespace

QString devicePath(const QString &port)
{
    return port.startsWith(DevicePrefix) ? port : DevicePrefix + port;
}

bool exists(const QString &port)
{
    const QString name = deviceName(port);
    if (name.isEmpty())
        return false;
    wchar_t target[512];
    return ::QueryDosDeviceW(reinterpret_cast<const wchar_t *>(name.utf16()), target,
                             DWORD(std::size(target))) != 0;
}

QString stableAliasFolder()
{
    return {};
}

QStringList stableAliases(const QString &, const QString &)
{
    return {};
}

QString stableName(const QString &port, const QString &)
{
    return deviceName(port);
}

QString deviceName(const QString &port)
{
    return port.startsWith(DevicePrefix) ? port.mid(DevicePrefix.size()) : port;
}
} // namespace portnames

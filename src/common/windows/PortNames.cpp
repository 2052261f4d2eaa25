// Windows: a port is a DOS device name (COM4), opened as \\.\COM4 so that
// COM10 and above open too; Windows keeps no folder of stable aliases, so
// a port is known by its own name, and a file named after it must not be
// taken for the device.
#include "PortNames.h"

#include <QRegularExpression>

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

QString stablePath(const QString &port, const QString &folder)
{
    return stableName(port, folder);
}

QString distinctName(const QString &port, const QString &)
{
    return deviceName(port); // the system's DOS device names are one folder
}

QString deviceName(const QString &port)
{
    return port.startsWith(DevicePrefix) ? port.mid(DevicePrefix.size()) : port;
}

QString fileKey(const QString &port)
{
    // CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices whatever their
    // extension: COM4.sqlite would open the port.
    static const QRegularExpression reserved(
        QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString name = plainName(deviceName(port));
    return reserved.match(name.section(u'.', 0, 0)).hasMatch() ? name + u'_' : name;
}
} // namespace portnames

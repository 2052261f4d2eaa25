#pragma once

#include "PortFinder.h"

#include <QHash>
#include <QList>
#include <QString>

#include <windows.h>

// Windows lists its serial ports in the registry (the device each driver
// made, and the COM name it goes by) and describes them in the device
// manager's Ports class (its friendly name, maker and bus).
namespace registryports
{
// Where the drivers list the ports, under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t SerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Listed {
    QString device; // \Device\USBSER000
    QString port;   // COM4
};
// The ports listed under `key`; none when the key is not there (no port).
QList<Listed> read(HKEY root, const wchar_t *key);

struct Description {
    QString maker;
    QString friendlyName; // "USB Serial Device (COM4)"
    bool usb = false;
};
// The present ports of the device manager, by COM name.
QHash<QString, Description> describe();

// The ports as the finder offers them: each listed port with what its
// description says; the COM name the friendly name ends in left out.
QList<PortFinder::SystemPort> combine(const QList<Listed> &listed,
                                      const QHash<QString, Description> &descriptions);
} // namespace registryports

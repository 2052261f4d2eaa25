// The port list of Windows: the registry's SERIALCOMM key, which every
// serial driver writes whatever bus it is on, and SetupAPI for the words the
// device manager shows beside each port.
#include "RegistryPorts.h"

#include <initguid.h> // before devguid.h: defines the class GUIDs here

#include <devguid.h>
#include <setupapi.h>

namespace registryports
{
namespace
{
// The length counts characters, not bytes, so callers divide the registry's byte size first.
// "COM4" stored with its terminator takes 10 bytes, comes in as 5 and leaves as 4 characters.
QString fromWide(const wchar_t *text, qsizetype length)
{
    while (length > 0 && text[length - 1] == 0)
        --length; // a stored string may keep its terminators
    return QString::fromWCharArray(text, length);
}

// Gives an empty string when the device lacks the property or its text does not fit the buffer, so
// a missing maker or bus never stops the listing.
QString deviceText(HDEVINFO devices, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t text[512] = {};
    DWORD size = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                           reinterpret_cast<BYTE *>(text), sizeof text - 2, &size))
        return {};
    return fromWide(text, qsizetype(size / sizeof(wchar_t)));
}

// The COM name is the PortName value in the device's hardware key; an empty result tells
// describe() to pass the device over.
QString portNameOf(HDEVINFO devices, SP_DEVINFO_DATA &device)
{
    const HKEY key =
        SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // SetupAPI reports failure here as INVALID_HANDLE_VALUE, not as a null key.
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[256] = {};
    DWORD size = sizeof name - 2;
    DWORD type = 0;
    QString port;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ)
        port = fromWide(name, qsizetype(size / sizeof(wchar_t)));
    RegCloseKey(key);
    return port;
}
} // namespace

QList<Listed> read(HKEY root, const wchar_t *key)
{
    QList<Listed> listed;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return listed;
    for (DWORD index = 0;; ++index) {
        wchar_t device[256];
        wchar_t port[256];
        // Both sizes are set again on each pass because the call overwrites them with what it
        // stored. The name's length is in characters, the data's in bytes.
        DWORD deviceLength = DWORD(std::size(device));
        DWORD portSize = sizeof port - 2;
        DWORD type = 0;
        const LONG result = RegEnumValueW(opened, index, device, &deviceLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(port), &portSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue; // too long to be a port's name, or not a name at all
        const QString name = fromWide(port, qsizetype(portSize / sizeof(wchar_t))).trimmed();
        if (!name.isEmpty())
            listed.append({QString::fromWCharArray(device, deviceLength), name});
    }
    RegCloseKey(opened);
    return listed;
}

QHash<QString, Description> describe()
{
    QHash<QString, Description> descriptions;
    // DIGCF_PRESENT leaves out devices that are installed but not plugged in, which could
    // otherwise claim a COM name now used by another.
    const HDEVINFO devices =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return descriptions;
    SP_DEVINFO_DATA device{};
    // SetupAPI refuses the structure unless its size is filled in before the first call.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        const QString port = portNameOf(devices, device);
        if (port.isEmpty())
            continue;
        const QString bus = deviceText(devices, device, SPDRP_ENUMERATOR_NAME);
        // The key is upper case because combine() looks ports up that way; if two devices claim
        // one name, the later replaces the earlier.
        descriptions.insert(port.toUpper(),
                            {deviceText(devices, device, SPDRP_MFG),
                             deviceText(devices, device, SPDRP_FRIENDLYNAME),
                             bus.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0 ||
                                 bus.compare(QLatin1String("FTDIBUS"), Qt::CaseInsensitive) == 0});
    }
    SetupDiDestroyDeviceInfoList(devices);
    return descriptions;
}

// The registry list decides which ports appear and in what order. A description without a listed
// port is dropped, and a port without a description keeps empty texts.
QList<PortFinder::SystemPort> combine(const QList<Listed> &listed,
                                      const QHash<QString, Description> &descriptions)
{
    QList<PortFinder::SystemPort> ports;
    for (const Listed &entry : listed) {
        const Description description = descriptions.value(entry.port.toUpper());
        QString product = description.friendlyName;
        // For COM4 the suffix is "(COM4)", 6 characters: "USB Serial Device (COM4)" loses them and
        // the space before, leaving "USB Serial Device". A name that ends otherwise stays whole.
        const QString suffix = QStringLiteral("(%1)").arg(entry.port);
        if (product.endsWith(suffix, Qt::CaseInsensitive))
            product = product.chopped(suffix.size()).trimmed();
        // The standard driver of USB CDC devices lists them as USBSER,
        // whether or not the device manager answered.
        const bool usb =
            description.usb || entry.device.contains(QLatin1String("USBSER"), Qt::CaseInsensitive);
        ports.append({entry.port, entry.port, description.maker, product, usb});
    }
    return ports;
}
} // namespace registryports

// If the device manager gives nothing, the ports are still offered, by COM name alone.
QList<PortFinder::SystemPort> PortFinder::systemPorts()
{
    return registryports::combine(
        registryports::read(HKEY_LOCAL_MACHINE, registryports::SerialComm),
        registryports::describe());
}

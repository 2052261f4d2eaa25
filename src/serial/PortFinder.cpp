/*
 * Builds the captioned port list and picks a default device when exactly one USB port is present.
 * Both start from the replaceable enumerate function, called anew each time, and look up stable
 * names in byIdFolder by the port's location.
 */
#include "PortFinder.h"

#include "PortNames.h"

#include <algorithm>

std::function<QList<PortFinder::SystemPort>()> PortFinder::enumerate = &PortFinder::systemPorts;

QString PortFinder::byIdFolder = portnames::stableAliasFolder();

QString PortFinder::devicePath(const QString &port)
{
    return portnames::devicePath(port);
}

bool PortFinder::exists(const QString &port)
{
    return portnames::exists(port);
}

QStringList PortFinder::byIdNames(const QString &location)
{
    return portnames::stableAliases(location, byIdFolder);
}

QList<PortFinder::Choice> PortFinder::choices(const QString &current, bool receiving)
{
    QList<SystemPort> ports = enumerate();
    std::sort(ports.begin(), ports.end(), [](const SystemPort &a, const SystemPort &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    QList<Choice> choices;
    for (const SystemPort &port : ports) {
        // Either text may be empty: simplified() trims the leftover space, so "" and "Probe" give
        // "Probe", and two empty texts select the captions without a description.
        const QString what = QStringList{port.maker, port.product}.join(u' ').simplified();
        choices.append({what.isEmpty() ? port.name : QStringLiteral("%1 - %2").arg(port.name, what),
                        port.name});
        if (!port.usb)
            continue;
        for (const QString &stable : byIdNames(port.location)) {
            choices.append({what.isEmpty()
                                ? QStringLiteral("%1 (%2)").arg(stable, port.name)
                                : QStringLiteral("%1 - %2 (%3)").arg(stable, what, port.name),
                            stable});
        }
    }
    // The match is exact: a current of "/dev/ttyACM0" differs from a listed "ttyACM0" and gets its
    // own entry on top.
    const bool listed = std::any_of(choices.begin(), choices.end(),
                                    [&](const Choice &choice) { return choice.port == current; });
    if (!current.isEmpty() && !listed)
        choices.prepend({receiving || exists(current)
                             ? current
                             : QStringLiteral("%1 (not present)").arg(current),
                         current});
    return choices;
}

QList<PortFinder::SystemPort> PortFinder::usbPorts()
{
    QList<SystemPort> usb = enumerate();
    usb.erase(
        std::remove_if(usb.begin(), usb.end(), [](const SystemPort &port) { return !port.usb; }),
        usb.end());
    return usb;
}

QString PortFinder::soleUsbDevice()
{
    const QList<SystemPort> usb = usbPorts();
    // With two devices any pick would be a guess, so the result is empty, as with none.
    if (usb.size() != 1)
        return {};
    const QStringList stable = byIdNames(usb.front().location);
    if (!stable.isEmpty())
        return stable.front();
    // Without a stable name the device file is returned, and the bare name only when the location
    // is empty.
    return usb.front().location.isEmpty() ? usb.front().name : usb.front().location;
}

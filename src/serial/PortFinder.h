#pragma once

#include <QList>
#include <QString>

#include <functional>

// Finds the ports a user may mean: the serial ports the system enumerates
// and, for each USB device, its stable names (see portnames), which survive
// a replug and name the same device whatever order it came in.
class PortFinder
{
public:
    // A port as the system enumerates it.
    struct SystemPort {
        QString name;     // ttyACM0
        QString location; // the device file the system opens
        QString maker;    // the manufacturer text the device reports
        QString product;  // its product text
        bool usb = false;
    };
    // One entry of the settings dialog's list: what it shows, and the name
    // that goes to the port when it is picked.
    struct Choice {
        QString caption;
        QString port;
        bool operator==(const Choice &) const = default;
    };

    // Every port to offer: each enumerated port (alphabetically, ignoring
    // case), its by-id names right after it. `current` is listed first when
    // it is none of them, so picking nothing else keeps it; "(not present)"
    // only when it is not there and not `receiving` either (a port open and
    // receiving is there, whether or not its driver lists it).
    static QList<Choice> choices(const QString &current, bool receiving = false);

    // The one USB serial device present, by its by-id name where it has one;
    // empty when there is none or more than one.
    static QString soleUsbDevice();
    // The USB serial devices present.
    static QList<SystemPort> usbPorts();

    // Whether a port of this name is present (a bare name is the system's device).
    static bool exists(const QString &port);
    static QString devicePath(const QString &port);

    // The system's serial ports as the system lists them (one file per system).
    static QList<SystemPort> systemPorts();
    // Where the list comes from; tests offer their own (no USB device here).
    static std::function<QList<SystemPort>()> enumerate;
    // Where the stable names live; tests point it at a folder of their links.
    static QString byIdFolder;

private:
    static QStringList byIdNames(const QString &location);
};

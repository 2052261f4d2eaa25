#pragma once

#include <QString>
#include <QStringList>

// What a port's name means on this system: the file it opens, whether it is
// there, the stable aliases a USB device is also known by (names that
// survive a replug and a change of the order devices came in), and a form
// of it that is safe as a file's name.
namespace portnames
{
// The file a port name opens: a bare name is the system's own device.
QString devicePath(const QString &port);
// Whether a port of this name is present now.
bool exists(const QString &port);

// The folder of the system's stable aliases of serial devices.
QString stableAliasFolder();
// The aliases in `folder` that lead to the device at `location`, as full
// paths, sorted.
QStringList stableAliases(const QString &location, const QString &folder);
// The alias's own name for a port given by an alias in `folder`, or for a
// port one of them leads to (the first, sorted, so a device with several is
// always known by the same one); the port's own name otherwise.
QString stableName(const QString &port, const QString &folder);
// The same as a full path: the alias's, or the port's own.
QString stablePath(const QString &port, const QString &folder);
// A name for the port that no other port of the system has: its own name
// where the system keeps it apart (a device or link in the system's device
// folder, an alias in `folder`, a Windows COM name), else its name and a
// short hash of its full path (ttyVX-1a2b3c4d), as /tmp/a/ttyVX and
// /tmp/b/ttyVX share their name.
QString distinctName(const QString &port, const QString &folder);

// The device's name without the system's device folder or prefix: ttyACM0
// on Linux, COM4 on Windows; a stable alias keeps its own folder.
QString deviceName(const QString &port);
// The port as the name of a file of its own (its store): its device name
// made plain, and never a name the system keeps for a device (Windows'
// COM4.sqlite would be the port itself).
QString fileKey(const QString &port);
// Every character but [A-Za-z0-9._-] made '_'; never hidden, never "..".
QString plainName(QString name);
} // namespace portnames

#pragma once

#include <QByteArray>
#include <QString>

// How Home Assistant tells one cabinet from another: a node id that its
// discovery topics accept, the same after a replug or a move to another port
// whenever the system gives the device a stable alias (see portnames), and
// never shared by two monitors with other prefixes or ports.
namespace mqttdeviceid
{
// Only [a-zA-Z0-9_-]: the prefix and the name as far as they are made of
// those, then a hash of both exactly, so that names made alike by that
// (home/cab and home_cab, cab.1 and cab_1) stay apart. `stableName` is the
// port's lasting name as portnames::distinctName gives it, so ports of one
// name in two folders stay apart too.
QByteArray nodeId(const QString &prefix, const QString &stableName);
} // namespace mqttdeviceid

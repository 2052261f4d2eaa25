#pragma once

#include <QString>

// Where the recorder's service for a port lives: shared by the commands that
// install it and by the service itself.
namespace servicenames
{
// "VeskMonitor-COM5". Throws Exception for a port whose name is not letters
// and digits (a service's name may hold neither slash nor backslash).
QString serviceName(const QString &port);
// C:\ProgramData\vesk-monitor: the service's history and its log, readable
// and writable by the system's account and administrators only.
QString dataFolder();
// The log of the service of a port, in dataFolder().
QString logFile(const QString &port);
} // namespace servicenames

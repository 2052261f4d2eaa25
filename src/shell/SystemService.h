#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QStringList>

// The recorder as a service of the system's own service manager, where the
// program installs one itself (Windows; on Linux the package's systemd unit
// does it). Installed for one port, with the recorder's options as given.
namespace systemservice
{
// The options that install, remove, start and stop it; none where the
// program does not install services itself.
QList<QCommandLineOption> options();
// Runs the one asked for in arguments (already checked as recorder options,
// with the port given): -1 when none is, else the program's exit code.
// Errors are thrown as Exception with the text to show.
int runCommand(const QStringList &arguments, const QString &port);
} // namespace systemservice

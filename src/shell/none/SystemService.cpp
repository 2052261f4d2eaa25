// Where the system's service manager is given its units by the package
// (systemd, with the package's vesk-monitor@.service), the program installs
// no service itself.
#include "SystemService.h"

QList<QCommandLineOption> systemservice::options()
{
    return {};
}

int systemservice::runCommand(const QStringList &, const QString &)
{
    return -1;
}

// On Linux the service manager is systemd: a Type=notify unit waits for
// READY=1 and, with WatchdogSec=, restarts a recorder that stops sending
// WATCHDOG=1; libsystemd speaks its protocol (outside a unit it does nothing).
#include "ServiceNotifier.h"

#include <cstdio>

#include <systemd/sd-daemon.h>

#include <algorithm>

ServiceNotifier::~ServiceNotifier() = default;

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Twice per period: a late event loop is what the watchdog is for.
        connect(&m_watchdog, &QTimer::timeout, this, [] { sd_notify(0, "WATCHDOG=1"); });
        m_watchdog.start(int(std::max<uint64_t>(usec / 2000, 1)));
    }
}

void ServiceNotifier::ready()
{
    sd_notify(0, "READY=1");
}

void ServiceNotifier::stopping()
{
    m_watchdog.stop();
    sd_notify(0, "STOPPING=1");
}

void ServiceNotifier::finished(int) {}

void ServiceNotifier::tell(const QString &said)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(said));
    std::fflush(stderr);
}

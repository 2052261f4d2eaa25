#pragma once

#include <QObject>
#include <QTimer>

// Tells the system's service manager how the recorder is: ready once the
// port is open or waited for, alive from the event loop as often as its
// watchdog asks, and stopping. Outside a service, or where the manager has
// no such protocol, it does nothing.
class ServiceNotifier : public QObject
{
    Q_OBJECT
public:
    explicit ServiceNotifier(QObject *parent = nullptr);

    void ready();
    void stopping();
    int watchdogIntervalMs() const { return m_watchdog.isActive() ? m_watchdog.interval() : 0; }

private:
    QTimer m_watchdog;
};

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
    ~ServiceNotifier() override;

    void ready();
    void stopping();
    // The recorder's end and its exit code, for a manager that learns them
    // from the service rather than from the process (Windows' restarts one
    // that ends with an error).
    void finished(int code);
    // Where the recorder's messages go: standard error (kept by a service
    // manager's journal), or a Windows service's own log, with the time.
    void tell(const QString &said);
    int watchdogIntervalMs() const { return m_watchdog.isActive() ? m_watchdog.interval() : 0; }

private:
    QTimer m_watchdog;
};

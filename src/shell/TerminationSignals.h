#pragma once

#include <QObject>

#include <vector>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop, so a
// stop asked for by the system, a terminal or a service manager ends the
// program the way closing its window does: logs written, port and locks
// released. A signal the program was started with ignored stays ignored.
// Only one may exist at a time; it must outlive what it stops.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override; // the system's default handling again

signals:
    void received(int signalNumber);

private:
    void readPipe();
    QSocketNotifier *m_notifier;
    std::vector<int> m_taken; // the signals handled here
};

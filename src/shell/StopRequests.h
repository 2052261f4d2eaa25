#pragma once

#include <QObject>

#include <memory>

// Turns a stop asked for from outside (by the system, a terminal or a
// service manager) into a Qt signal on the event loop, so it ends the
// program the way closing its window does: logs written, port and locks
// released. A request the program was started to ignore stays ignored.
// Only one may exist at a time; it must outlive what it stops.
class StopRequests : public QObject
{
    Q_OBJECT
public:
    // Before anything else: a log whose reader went away, or that reached
    // the file size limit, is a failed write, told as such, not the end of
    // the program.
    static void prepareProcess();

    explicit StopRequests(QObject *parent = nullptr);
    ~StopRequests() override; // the system's default handling again

    // Whether a stop was asked for, even one the event loop ended before
    // delivering (Windows' own end of the session quits the loop itself).
    bool wasAsked() const;

signals:
    void requested();

private:
    struct Watch; // the system's side
    std::unique_ptr<Watch> m_watch;
};

#pragma once

#include "ComTypes.h"

#include <QByteArray>
#include <QString>

#include <memory>

// What one wait of the event thread found.
struct PortActivity {
    bool woken = false;        // wake() was called
    bool received = false;     // bytes were appended to the caller's buffer
    bool modemChanged = false; // CTS, DSR or RLSD changed; see lines
    ModemLines lines;
    int rings = 0;     // ring indications since the last wait
    bool lost = false; // the device went away; see lostReason
    QString lostReason;
};

// The operating system's side of one serial port. Everything that differs
// between systems lives behind this interface; the component above it holds
// the settings, the receive queue, the thread and the events.
//
// Failures throw EComPort with the step's text and the system's error number.
// open/configure/purge/close run on the user-interface thread, never while
// the event thread runs; waitForActivity and reconnect run on the event
// thread; modemLines on either (at opening, and after a reconnect); wake from
// any thread.
class SerialBackend
{
public:
    virtual ~SerialBackend() = default;

    virtual void open(const QString &portName) = 0;
    virtual void setupQueues(int inputSize, int outputSize) = 0;
    virtual void applyLineSettings(const LineSettings &settings) = 0;
    virtual void applyTimeouts(const TComTimeouts &timeouts) = 0;
    // A port without modem lines (a pseudo-terminal) reads as all lines off.
    virtual ModemLines modemLines() = 0;
    virtual void purge() = 0;
    virtual void close() noexcept = 0;

    // Blocks until bytes arrive (at most maxBytes of them appended to
    // `received`; maxBytes is at least 1), a modem line changes, a ring comes,
    // the device goes away, or wake() is called. Drains every byte the system
    // holds before it reports the device lost.
    virtual PortActivity waitForActivity(QByteArray &received, qsizetype maxBytes) = 0;
    // After a loss: retries opening the same port with the last settings until
    // it succeeds (true) or wake() is called (false).
    virtual bool reconnect() = 0;
    // Interrupts waitForActivity or reconnect; the next wait returns at once.
    virtual void wake() = 0;
    // Clears a wake() that has been answered, before the thread waits again.
    virtual void resetWake() = 0;
};

std::unique_ptr<SerialBackend> createPlatformSerialBackend();

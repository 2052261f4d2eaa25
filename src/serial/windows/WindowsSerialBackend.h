#pragma once

#include "PortNotifications.h"
#include "SerialBackend.h"

#include <mutex>

#include <windows.h>

// The serial port on Windows: CreateFile on \\.\COMn, a DCB, overlapped
// WaitCommEvent and ReadFile, an event that wakes the waiting thread, and the
// system's notifications of ports that come and go.
class WindowsSerialBackend : public SerialBackend
{
public:
    WindowsSerialBackend();
    ~WindowsSerialBackend() override;

    void open(const QString &portName) override;
    void setupQueues(int inputSize, int outputSize) override;
    void applyLineSettings(const LineSettings &settings) override;
    void applyTimeouts(const TComTimeouts &timeouts) override;
    ModemLines modemLines() override;
    void purge() override;
    void close() noexcept override;

    PortActivity waitForActivity(QByteArray &received, qsizetype maxBytes) override;
    bool reconnect() override;
    void wake() override;
    void resetWake() override;

    // The second line of a refused opening, in plain words.
    static QString refusalHint(DWORD error, const QString &port);

private:
    static HANDLE openDevice(const QString &path); // or throws
    static void configure(HANDLE handle, const LineSettings &settings);
    static void setReadsReturnAtOnce(HANDLE handle);
    static bool readModemLines(HANDLE handle, ModemLines &lines);
    void takeModemBaseline(HANDLE handle);
    HANDLE currentHandle() const;
    void dropDevice();
    // Appends what the driver holds, up to `room` bytes; false with `error`
    // set when the device refuses.
    bool drain(HANDLE handle, QByteArray &received, qsizetype room, bool &any, DWORD &error);

    // Guards the fields below against the event thread (waits, reconnects).
    mutable std::mutex m_mutex;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    HANDLE m_wakeEvent = nullptr; // manual reset: stays set until resetWake()
    HANDLE m_ioEvent = nullptr;   // the event thread's overlapped operations
    QString m_path;
    LineSettings m_settings;
    bool m_settingsApplied = false;
    bool m_modemSupported = false;
    ModemLines m_lastLines;
    PortNotifications m_notifications; // its event is only waited on: no lock
};

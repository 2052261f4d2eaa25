#pragma once

#include "LinuxPortAccess.h"
#include "SerialBackend.h"

#include <mutex>

// The serial port on Linux: termios, ioctl (TIOCGICOUNT), poll, eventfd, /proc.
class LinuxSerialBackend : public SerialBackend
{
public:
    LinuxSerialBackend();
    ~LinuxSerialBackend() override;

    // A bare name ("ttyACM0") lives under /dev; an absolute path is used as given.
    static QString devicePath(const QString &portName);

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

private:
    static int openDevice(const QString &path, linuxport::LockFile &lock); // fd, or throws
    static void closeDevice(int fd) noexcept;
    void configure(int fd, const LineSettings &settings);
    void holdControlLines(int fd, const TComFlowControl &flow);
    bool readModemLines(int fd, ModemLines &lines, int &error) const;
    void takeModemBaseline(int fd);
    int currentFd() const;
    void dropDevice();

    // Guards the fields below against the event thread (waits, reconnects).
    mutable std::mutex m_mutex;
    int m_fd = -1;
    linuxport::LockFile m_lock;
    int m_wakeFd = -1;
    QString m_path;
    LineSettings m_settings;
    bool m_settingsApplied = false;
    bool m_modemSupported = false;
    ModemLines m_lastLines;
    int m_lastRings = 0;
};

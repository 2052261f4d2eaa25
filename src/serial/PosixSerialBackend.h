#pragma once

#include "SerialBackend.h"

#include <mutex>

// The serial port on Linux and other POSIX systems: termios, ioctl, poll.
class PosixSerialBackend : public SerialBackend
{
public:
    PosixSerialBackend();
    ~PosixSerialBackend() override;

    // A bare name ("ttyACM0") lives under /dev; an absolute path is used as given.
    static QString devicePath(const QString &portName);

    void open(const QString &portName) override;
    void setupQueues(int inputSize, int outputSize) override;
    void applyLineSettings(const LineSettings &settings) override;
    void applyTimeouts(const TComTimeouts &timeouts) override;
    ModemLines modemLines() override;
    void purge() override;
    void close() noexcept override;

    PortActivity waitForActivity(QByteArray &received) override;
    bool reconnect() override;
    void wake() override;
    void resetWake() override;

private:
    static int openExclusive(const QString &path); // returns fd or throws
    void configure(int fd, const LineSettings &settings);
    void holdControlLines(int fd, const TComFlowControl &flow);
    bool readModemLines(int fd, ModemLines &lines, int &error) const;
    void takeModemBaseline(int fd);
    int currentFd() const;
    void dropDevice();

    mutable std::mutex m_mutex; // guards m_fd and m_settings against the reconnecting thread
    int m_fd = -1;
    int m_wakeFd = -1;
    QString m_path;
    LineSettings m_settings;
    bool m_settingsApplied = false;
    bool m_modemSupported = false;
    ModemLines m_lastLines;
    int m_lastRings = 0;
};

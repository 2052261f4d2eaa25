#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A device stand-in: the master side of a real pseudo-terminal. The monitor
// opens the slave path; the test writes the device's bytes to the master.
class PtyDevice
{
public:
    PtyDevice()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_path = QString::fromLocal8Bit(ptsname(m_master));
        // Like the simulator: the port side is raw from the start, so bytes
        // written before the monitor opens it keep their carriage returns.
        // Nothing here keeps the port side open: the monitor refuses a port
        // that another program holds.
        termios raw{};
        if (tcgetattr(m_master, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(m_master, TCSANOW, &raw);
        }
    }
    ~PtyDevice() { unplug(); }
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool isValid() const { return m_master >= 0 && !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // The port side's line settings (Linux answers them on the master too).
    termios settings() const
    {
        termios tio{};
        tcgetattr(m_master, &tio);
        return tio;
    }

    // Writes everything, waiting for room as a device on a real line would.
    bool write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return false;
            } else {
                pollfd out{m_master, POLLOUT, 0};
                poll(&out, 1, 50);
            }
        }
        return true;
    }

    // Whether the monitor has read every byte written so far: the port
    // side's input queue is empty. Asked through a descriptor of its own,
    // which only root may open while the monitor holds the port exclusively.
    bool drained() const
    {
        const int port = ::open(QFile::encodeName(m_path).constData(),
                                O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (port < 0)
            return false;
        int waiting = -1;
        const bool asked = ::ioctl(port, FIONREAD, &waiting) == 0;
        ::close(port);
        return asked && waiting == 0;
    }

    // The device goes away: the port side hangs up.
    void unplug()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    QString m_path;
};

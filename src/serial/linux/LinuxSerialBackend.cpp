#include "LinuxSerialBackend.h"

#include "EComPort.h"
#include "LinuxCustomBaud.h"
#include "LinuxPortAccess.h"
#include "PortNames.h"
#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr int ModemPollMs = 50; // real ports have no event for line changes we can poll()
constexpr int ReconnectRetryMs = 500;

// A pseudo-terminal or a plain tty driver without modem lines answers these.
bool isNoModemLines(int error)
{
    return error == ENOTTY || error == EINVAL;
}

speed_t standardSpeed(int bitsPerSecond)
{
    switch (bitsPerSecond) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return 0;
    }
}

tcflag_t dataBitsFlag(Com::TDataBits bits)
{
    switch (bits) {
    case Com::dbFive:
        return CS5;
    case Com::dbSix:
        return CS6;
    case Com::dbSeven:
        return CS7;
    case Com::dbEight:
        return CS8;
    }
    return CS8;
}

ModemLines fromStatus(int status)
{
    return {(status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0, (status & TIOCM_CAR) != 0};
}

} // namespace

std::unique_ptr<SerialBackend> createPlatformSerialBackend()
{
    return std::make_unique<LinuxSerialBackend>();
}

LinuxSerialBackend::LinuxSerialBackend()
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); // checked again at open()
}

LinuxSerialBackend::~LinuxSerialBackend()
{
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

QString LinuxSerialBackend::devicePath(const QString &portName)
{
    return portnames::devicePath(portName);
}

// Checked before it is opened, opened without becoming our controlling
// terminal, then kept for ourselves: the lock file for programs that honour
// it, flock and TIOCEXCL for those that open the port without looking.
int LinuxSerialBackend::openDevice(const QString &path, linuxport::LockFile &lock)
{
    const linuxport::PortDevice port = linuxport::checkPort(path);
    lock.acquire(port.path);
    int fd = -1;
    try {
        if (const linuxport::Holder holder = linuxport::findHolder(port); holder.pid) {
            throw EComPort(comerror::Open, EBUSY,
                           linuxport::describeProcess("in use by", holder.pid));
        }
        fd =
            ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw EComPort(comerror::Open, error,
                           error == EBUSY
                               ? QStringLiteral("It is kept for its own use by a program of "
                                                "another user, or by one that ended without "
                                                "giving it back (then until the device is "
                                                "replugged).")
                               : linuxport::refusalHint(error, path));
        }
        struct stat status {
        };
        termios tio{};
        if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || status.st_rdev != port.device ||
            tcgetattr(fd, &tio) != 0)
            throw EComPort(comerror::Open, ENOTTY); // the name changed under us
        // Held by another component of this process, or by a program that
        // took the same kind of lock: busy, like a port in use.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            throw EComPort(comerror::Open, errno == EWOULDBLOCK ? EBUSY : errno);
        // Keeps other users out (not root); cleared before every close. Not
        // on a pseudo-terminal: there the flag outlives a holder that was
        // killed for as long as the device side stays, and would lock out
        // the holder's own successor (a service restarted after a crash).
        // Its port side is its owner's alone anyway (mode 620), and the
        // lock file and flock keep out programs that look.
        if (!port.pseudoTerminal && ioctl(fd, TIOCEXCL) != 0)
            throw EComPort(comerror::Open, errno);
        return fd;
    } catch (const EComPort &) {
        if (fd >= 0)
            ::close(fd);
        lock.release();
        throw;
    }
}

void LinuxSerialBackend::closeDevice(int fd) noexcept
{
    ioctl(fd, TIOCNXCL); // the flag outlives the descriptor: a later open would be refused
    ::close(fd);         // a failure here changes nothing for us
}

void LinuxSerialBackend::open(const QString &portName)
{
    if (m_wakeFd < 0) {
        m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_wakeFd < 0) // without it the event thread could never be stopped
            throw EComPort(comerror::Open, errno);
    }
    const QString path = devicePath(portName);
    const int fd = openDevice(path, m_lock);
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_path = path;
    m_settingsApplied = false;
    takeModemBaseline(fd);
}

// The event thread reports changes against this; a port without modem lines
// is not watched for them.
void LinuxSerialBackend::takeModemBaseline(int fd)
{
    int error = 0;
    m_modemSupported = readModemLines(fd, m_lastLines, error);
    if (!m_modemSupported)
        m_lastLines = {};
    serial_icounter_struct counts{};
    m_lastRings = ioctl(fd, TIOCGICOUNT, &counts) == 0 ? counts.rng : 0;
}

// Linux keeps fixed-size tty buffers; there is nothing to size. The component
// drains the port into its own queue, so nothing overflows behind a busy window.
void LinuxSerialBackend::setupQueues(int, int) {}

void LinuxSerialBackend::configure(int fd, const LineSettings &settings)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        throw EComPort(comerror::SetCommState, errno);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    tio.c_cflag |= dataBitsFlag(settings.dataBits);
    if (settings.stopBits != Com::sbOneStopBit)
        tio.c_cflag |= CSTOPB; // 1.5 with five data bits, 2 otherwise: what the hardware offers
    switch (settings.parity.Bits) {
    case Com::prNone:
        break;
    case Com::prOdd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Com::prEven:
        tio.c_cflag |= PARENB;
        break;
    case Com::prMark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Com::prSpace:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    tio.c_iflag &= ~(INPCK | IGNPAR | IXON | IXOFF | IXANY);
    if (settings.parity.Check)
        tio.c_iflag |= INPCK;
    const TComFlowControl &flow = settings.flowControl;
    if (flow.OutCTSFlow || flow.ControlRTS == Com::rtsHandshake)
        tio.c_cflag |= CRTSCTS;
    if (flow.XonXoffOut)
        tio.c_iflag |= IXON;
    if (flow.XonXoffIn)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = cc_t(settings.xonChar);
    tio.c_cc[VSTOP] = cc_t(settings.xoffChar);
    tio.c_cc[VMIN] = 0; // reads return at once with what has arrived
    tio.c_cc[VTIME] = 0;
    const speed_t speed = standardSpeed(settings.baudRate);
    cfsetispeed(&tio, speed ? speed : B38400);
    cfsetospeed(&tio, speed ? speed : B38400);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        throw EComPort(comerror::SetCommState, errno);
    if (!speed) {
        if (const int error = setLinuxCustomBaudRate(fd, settings.baudRate))
            throw EComPort(comerror::SetCommState, error);
    }
    holdControlLines(fd, flow);
}

void LinuxSerialBackend::holdControlLines(int fd, const TComFlowControl &flow)
{
    int set = 0, clear = 0;
    (flow.ControlDTR == Com::dtrEnable ? set : clear) |= TIOCM_DTR;
    if (flow.ControlRTS == Com::rtsEnable)
        set |= TIOCM_RTS;
    else if (flow.ControlRTS != Com::rtsHandshake)
        clear |= TIOCM_RTS;
    for (auto [request, bits] : {std::pair{TIOCMBIC, clear}, std::pair{TIOCMBIS, set}}) {
        if (bits && ioctl(fd, request, &bits) != 0 && !isNoModemLines(errno))
            throw EComPort(comerror::SetCommState, errno);
    }
}

void LinuxSerialBackend::applyLineSettings(const LineSettings &settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_settingsApplied = true;
    if (m_fd >= 0) // while the device is away the settings wait for reconnect()
        configure(m_fd, settings);
}

// Reads never wait: the descriptor is non-blocking and VMIN = VTIME = 0.
void LinuxSerialBackend::applyTimeouts(const TComTimeouts &)
{
    const int fd = currentFd();
    if (fd < 0)
        return;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw EComPort(comerror::SetCommTimeouts, errno);
}

bool LinuxSerialBackend::readModemLines(int fd, ModemLines &lines, int &error) const
{
    int status = 0;
    if (ioctl(fd, TIOCMGET, &status) != 0) {
        error = errno;
        return false;
    }
    lines = fromStatus(status);
    return true;
}

ModemLines LinuxSerialBackend::modemLines()
{
    const int fd = currentFd();
    ModemLines lines;
    int error = 0;
    if (fd < 0)
        return lines;
    if (!readModemLines(fd, lines, error)) {
        if (isNoModemLines(error))
            return {};
        throw EComPort(comerror::ModemStatus, error);
    }
    return lines;
}

void LinuxSerialBackend::purge()
{
    const int fd = currentFd();
    if (fd >= 0 && tcflush(fd, TCIOFLUSH) != 0)
        throw EComPort(comerror::Purge, errno);
}

void LinuxSerialBackend::close() noexcept
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        closeDevice(m_fd);
    m_fd = -1;
    m_lock.release();
    m_path.clear();
}

int LinuxSerialBackend::currentFd() const
{
    std::lock_guard lock(m_mutex);
    return m_fd;
}

void LinuxSerialBackend::dropDevice()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        closeDevice(m_fd); // release it, so a replugged device can take the same name
    m_fd = -1;
    m_lock.release();
}

PortActivity LinuxSerialBackend::waitForActivity(QByteArray &received, qsizetype maxBytes)
{
    PortActivity activity;
    const int fd = currentFd();
    if (fd < 0) {
        activity.lost = true;
        activity.lostReason = systemErrorText(EBADF);
        return activity;
    }
    bool modemSupported;
    {
        std::lock_guard lock(m_mutex);
        modemSupported = m_modemSupported;
    }
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, modemSupported ? ModemPollMs : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            activity.lost = true;
            activity.lostReason = systemErrorText(errno);
            dropDevice();
            return activity;
        }
        if (fds[1].revents & POLLIN) {
            activity.woken = true;
            return activity;
        }
        if (fds[0].revents) {
            // Drain what the system holds, up to the caller's limit: bytes
            // first, then any end of the device. Past the limit the rest
            // stays with the system, whose flow control holds the device back.
            char buffer[65536];
            int readError = 0;
            bool endOfDevice = false;
            for (qsizetype room = maxBytes; room > 0;) {
                const size_t wanted = size_t(std::min<qsizetype>(room, sizeof buffer));
                const ssize_t n = ::read(fd, buffer, wanted);
                if (n > 0) {
                    received.append(buffer, n);
                    activity.received = true;
                    room -= n;
                    if (size_t(n) < wanted && !(fds[0].revents & (POLLHUP | POLLERR)))
                        break; // drained: what comes later wakes the poll again
                    continue;
                }
                if (n == 0) {
                    endOfDevice = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
                    break;
                }
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    readError = errno;
                break;
            }
            if (readError || endOfDevice || (fds[0].revents & POLLNVAL)) {
                activity.lost = true;
                activity.lostReason =
                    readError ? systemErrorText(readError) : QStringLiteral("the device hung up");
                dropDevice();
                return activity;
            }
        }
        if (modemSupported) {
            std::lock_guard lock(m_mutex);
            ModemLines lines;
            int error = 0;
            if (readModemLines(fd, lines, error) && lines != m_lastLines) {
                m_lastLines = lines;
                activity.modemChanged = true;
                activity.lines = lines;
            }
            serial_icounter_struct counts{};
            if (ioctl(fd, TIOCGICOUNT, &counts) == 0 && counts.rng != m_lastRings) {
                activity.rings = counts.rng - m_lastRings;
                m_lastRings = counts.rng;
            }
        }
        if (activity.received || activity.modemChanged || activity.rings)
            return activity;
    }
}

bool LinuxSerialBackend::reconnect()
{
    for (;;) {
        pollfd wakeup{m_wakeFd, POLLIN, 0};
        const int ready = poll(&wakeup, 1, ReconnectRetryMs);
        if (ready > 0)
            return false;
        QString path;
        {
            std::lock_guard lock(m_mutex);
            path = m_path;
        }
        try {
            const int fd = openDevice(path, m_lock);
            std::lock_guard lock(m_mutex);
            try {
                if (m_settingsApplied)
                    configure(fd, m_settings);
            } catch (const EComPort &) {
                closeDevice(fd);
                m_lock.release();
                continue;
            }
            m_fd = fd;
            takeModemBaseline(fd);
            return true;
        } catch (const EComPort &) {
            // not back yet
        }
    }
}

void LinuxSerialBackend::wake()
{
    const eventfd_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void LinuxSerialBackend::resetWake()
{
    eventfd_t value;
    [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
}

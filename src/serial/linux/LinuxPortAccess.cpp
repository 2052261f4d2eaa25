#include "LinuxPortAccess.h"

#include "EComPort.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxport
{
namespace
{

// Reads a small file of /proc or the lock directory; empty on failure.
QByteArray readSmallFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray content(4096, Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, content.data() + used, size_t(content.size() - used));
        if (n > 0 && (used += n) < content.size())
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    content.truncate(used);
    return content;
}

bool isProcessRunning(pid_t pid)
{
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    // A process that has ended but not been reaped yet (a zombie) holds nothing.
    const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    const qsizetype state = stat.lastIndexOf(')') + 2; // after "pid (comm) "
    return !(state > 1 && state < stat.size() && stat.at(state) == 'Z');
}

// The process id a lock file names, or 0 when it names none.
pid_t lockOwner(const QString &path)
{
    bool ok = false;
    const long pid = readSmallFile(QFile::encodeName(path)).trimmed().toLong(&ok);
    return ok && pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
}

} // namespace

DriverKind classifyTerminal(const QByteArray &driversTable, dev_t device)
{
    // "name  /dev/path  major  minor[-minor]  type" per line.
    for (const QByteArray &line : driversTable.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray &type = fields.at(fields.size() - 1);
        const QList<QByteArray> minors = fields.at(fields.size() - 2).split('-');
        bool okMajor = false, okFirst = false, okLast = false;
        const unsigned major = fields.at(fields.size() - 3).toUInt(&okMajor);
        const unsigned first = minors.front().toUInt(&okFirst);
        const unsigned last = minors.size() > 1 ? minors.back().toUInt(&okLast) : first;
        if (!okMajor || !okFirst || (minors.size() > 1 && !okLast))
            continue;
        if (major != ::major(device) || ::minor(device) < first || ::minor(device) > last)
            continue;
        // The system's own terminals (/dev/tty, the console, the multiplexer),
        // pseudo-terminal masters and the virtual consoles (/dev/tty1 ...) are
        // no port anyone plugs a device into.
        if (type.startsWith("system") || type == "pty:master")
            return DriverKind::SystemTerminal;
        if (type == "console")
            return DriverKind::VirtualConsole;
        if (type == "pty:slave")
            return DriverKind::PseudoTerminal;
        return DriverKind::Port;
    }
    return DriverKind::Unknown;
}

PortDevice checkPort(const QString &path)
{
    if (path.contains(QChar(0)))
        throw EComPort(comerror::Open, EINVAL,
                       QStringLiteral("A port name cannot hold a NUL character."));
    const QByteArray name = QFile::encodeName(path);
    struct stat status {
    };
    if (::stat(name.constData(), &status) != 0) {
        const int error = errno;
        throw EComPort(comerror::Open, error, refusalHint(error, path));
    }
    if (!S_ISCHR(status.st_mode))
        throw EComPort(comerror::Open, ENOTTY, refusalHint(ENOTTY, path));

    PortDevice port{path, status.st_rdev};
    port.fileSystem = status.st_dev;
    if (char *resolved = ::realpath(name.constData(), nullptr)) {
        port.path = QFile::decodeName(resolved);
        std::free(resolved);
    }
    const QByteArray drivers = readSmallFile("/proc/tty/drivers");
    // A service may see no /proc/tty (ProcSubset=pid): then the numbers
    // Linux gives pseudo-terminals' port sides (136 to 143) tell one.
    port.pseudoTerminal =
        drivers.isEmpty() && ::major(port.device) >= 136 && ::major(port.device) <= 143;
    switch (classifyTerminal(drivers, port.device)) {
    case DriverKind::PseudoTerminal:
        port.pseudoTerminal = true;
        break;
    case DriverKind::Port:
        break;
    case DriverKind::VirtualConsole:
        throw EComPort(
            comerror::Open, EINVAL,
            QStringLiteral("%1 is one of the system's virtual consoles, not a port.").arg(path));
    case DriverKind::SystemTerminal:
        if (port.device == makedev(5, 2))
            throw EComPort(comerror::Open, EINVAL,
                           QStringLiteral("%1 is the pseudo-terminal multiplexer: each opening "
                                          "makes a new pseudo-terminal; it is not a port.")
                               .arg(path));
        throw EComPort(
            comerror::Open, EINVAL,
            QStringLiteral("%1 is one of the system's own terminals, not a port.").arg(path));
    case DriverKind::Unknown:
        if (!drivers.isEmpty()) // without the table, the check after opening has to do
            throw EComPort(comerror::Open, ENOTTY, refusalHint(ENOTTY, path));
        break;
    }
    return port;
}

QString refusalHint(int error, const QString &path)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("There is no port %1 on this system").arg(path) +
               comerror::PickPortAdvice;
    case ENOTTY:
        return QStringLiteral("%1 is no serial port").arg(path) + comerror::PickPortAdvice;
    case ELOOP:
        return QStringLiteral("%1 is a link that leads round in a circle").arg(path) +
               comerror::PickPortAdvice;
    case ENAMETOOLONG:
        return QStringLiteral("The port name is too long for a file name") +
               comerror::PickPortAdvice;
    case EACCES:
    case EPERM: {
        struct stat status {
        };
        // getgrgid_r: a reconnect opens the port on the event thread.
        group entry{};
        group *owners = nullptr;
        char names[4096];
        if (::stat(QFile::encodeName(path).constData(), &status) == 0 &&
            (status.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP))
            ::getgrgid_r(status.st_gid, &entry, names, sizeof names, &owners);
        if (owners && owners->gr_gid != 0)
            return QStringLiteral("You may not use %1: only the group %2 may. Add your user to "
                                  "it, then log out and in again:\nsudo usermod -aG %2 $USER")
                .arg(path, QString::fromLocal8Bit(owners->gr_name));
        return QStringLiteral("You may not use %1: its owner or root must give you access "
                              "(usually through the group dialout).")
            .arg(path);
    }
    default:
        return {};
    }
}

QString describeProcess(const char *what, pid_t pid)
{
    const QString program = programName(pid);
    return program.isEmpty()
               ? QStringLiteral("It is %1 process %2.").arg(QLatin1String(what)).arg(pid)
               : QStringLiteral("It is %1 %2 (process %3).")
                     .arg(QLatin1String(what), program)
                     .arg(pid);
}

QString programName(pid_t pid)
{
    return QString::fromLocal8Bit(
               readSmallFile(QByteArrayLiteral("/proc/") + QByteArray::number(pid) + "/comm"))
        .trimmed();
}

namespace
{
// Whether one of the process's open files is the character device `device`
// and passes `also` (given the descriptor's number and the file's status).
// Another user's process is not ours to see: false.
template <typename Also>
bool holdsCharacterDevice(const QByteArray &process, dev_t device, Also also)
{
    const QByteArray fdPath = "/proc/" + process + "/fd";
    DIR *descriptors = ::opendir(fdPath.constData());
    if (!descriptors)
        return false;
    bool holds = false;
    while (const dirent *descriptor = ::readdir(descriptors)) {
        if (descriptor->d_name[0] == '.')
            continue;
        struct stat status {
        };
        if (::fstatat(::dirfd(descriptors), descriptor->d_name, &status, 0) == 0 &&
            S_ISCHR(status.st_mode) && status.st_rdev == device &&
            also(QByteArray(descriptor->d_name), status)) {
            holds = true;
            break;
        }
    }
    ::closedir(descriptors);
    return holds;
}

// Whether the process holds the port. A pseudo-terminal's number is only
// unique within its devpts instance: a container's pts/3 has the same
// numbers as this system's, so the instance must match too. (A real port's
// device file may sit on any /dev, a container's too: its number is enough.)
bool holdsPort(const QByteArray &process, const PortDevice &port, bool pseudoTerminal)
{
    return holdsCharacterDevice(process, port.device,
                                [&](const QByteArray &, const struct stat &status) {
                                    return !pseudoTerminal || status.st_dev == port.fileSystem;
                                });
}

// Whether the process holds the device side (the multiplexer's file) of
// pseudo-terminal `ptyIndex`: /proc/PID/fdinfo tells each one's "tty-index".
bool holdsDeviceSideOf(const QByteArray &process, unsigned ptyIndex)
{
    return holdsCharacterDevice(
        process, makedev(5, 2), [&](const QByteArray &descriptor, const struct stat &) {
            const QByteArray info = readSmallFile("/proc/" + process + "/fdinfo/" + descriptor);
            const qsizetype at = info.indexOf("tty-index:");
            if (at < 0)
                return false;
            const qsizetype end = info.indexOf('\n', at);
            bool ok = false;
            const unsigned index =
                info.mid(at + 10, end < 0 ? -1 : end - at - 10).trimmed().toUInt(&ok);
            return ok && index == ptyIndex;
        });
}
} // namespace

Holder findHolder(const PortDevice &port)
{
    const dev_t device = port.device;
    // A pseudo-terminal's port side kept open by the very process that holds
    // its device side (socat, a simulator, a test harness) is that device
    // keeping its line up, not another program using the port.
    const bool pseudoTerminal =
        port.pseudoTerminal ||
        classifyTerminal(readSmallFile("/proc/tty/drivers"), device) == DriverKind::PseudoTerminal;
    const unsigned ptyIndex = (::major(device) - 136) * 256 + ::minor(device);
    DIR *processes = ::opendir("/proc");
    if (!processes)
        return {};
    Holder holder;
    while (const dirent *process = ::readdir(processes)) {
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || !holdsPort(process->d_name, port, pseudoTerminal))
            continue;
        if (pseudoTerminal && holdsDeviceSideOf(process->d_name, ptyIndex))
            continue;
        holder.pid = pid_t(pid);
        break;
    }
    ::closedir(processes);
    return holder;
}

QString LockFile::directory()
{
    for (const char *candidate : {"/run/lock", "/var/lock"}) {
        if (QFileInfo(QString::fromLatin1(candidate)).isDir())
            return QString::fromLatin1(candidate);
    }
    return {};
}

QString LockFile::fileFor(const QString &devicePath)
{
    const QString directory = LockFile::directory();
    if (directory.isEmpty())
        return {};
    // /dev/ttyACM0 -> LCK..ttyACM0, /dev/pts/3 -> LCK..pts_3
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5)
                                                                 : QFileInfo(devicePath).fileName();
    name.replace(u'/', u'_');
    return directory + QStringLiteral("/LCK..") + name;
}

void LockFile::acquire(const QString &devicePath)
{
    release();
    m_path = fileFor(devicePath);
    if (m_path.isEmpty())
        return;
    static std::atomic<int> serial{0};
    const QByteArray content = QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n';
    const QByteArray lockName = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Written under a name of our own, then linked: a reader never sees a
        // lock file without its process id.
        const QByteArray temporary = QFile::encodeName(
            directory() + QStringLiteral("/LTMP.%1.%2").arg(::getpid()).arg(serial.fetch_add(1)));
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return; // a lock directory we may not write: the port is used without a lock
        const bool written =
            ::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size());
        ::close(fd);
        const int linked = written ? ::link(temporary.constData(), lockName.constData()) : -1;
        const int error = errno;
        ::unlink(temporary.constData());
        if (linked == 0) {
            m_held = true;
            return;
        }
        if (!written || error != EEXIST)
            return;
        const pid_t owner = lockOwner(m_path);
        if (isProcessRunning(owner))
            throw EComPort(comerror::Open, EBUSY, describeProcess("locked by", owner));
        if (owner == 0) {
            // Being written by a program that writes in place, or unreadable:
            // left alone while it is fresh.
            struct stat status {
            };
            if (::stat(lockName.constData(), &status) == 0 &&
                ::time(nullptr) - status.st_mtime < 10)
                throw EComPort(comerror::Open, EBUSY,
                               QStringLiteral("It is locked (%1).").arg(m_path));
        }
        ::unlink(lockName.constData()); // its process has gone
    }
}

void LockFile::release() noexcept
{
    if (m_held && lockOwner(m_path) == ::getpid())
        ::unlink(QFile::encodeName(m_path).constData());
    m_held = false;
}

} // namespace linuxport

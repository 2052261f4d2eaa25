#pragma once

#include <QString>

#include <sys/types.h>

// What Linux lets a program learn about a port before it opens it, and the
// lock file that programs sharing serial ports agree on. Opening some device
// files does something by itself (a watchdog starts counting, the
// pseudo-terminal multiplexer makes a new terminal), so a name is checked to
// be a terminal port before anything opens it.
namespace linuxport
{

struct PortDevice {
    QString path; // symbolic links resolved
    dev_t device; // major and minor number
    bool pseudoTerminal = false;
    // The file system holding the device file: for a pseudo-terminal, its
    // devpts instance (each numbers its terminals from 0).
    dev_t fileSystem = 0;
};

// What /proc/tty/drivers says a character device is.
enum class DriverKind { Unknown, Port, PseudoTerminal, VirtualConsole, SystemTerminal };
DriverKind classifyTerminal(const QByteArray &driversTable, dev_t device);

// A second line for a refused opening that tells the user what to do, or an
// empty string: no such port (pick one under Settings), no permission (the
// group that may use it).
QString refusalHint(int error, const QString &path);

// The port a name stands for. Throws EComPort ("Unable to open com port")
// for a name holding a NUL, a name the system does not have, anything but a
// character device of a terminal driver (Error 25), and the system's own
// terminals such as the pseudo-terminal multiplexer.
PortDevice checkPort(const QString &path);

// A process that has the device open, as far as /proc shows it: root sees
// every process, a normal user only their own. pid 0 when none is seen. A
// pseudo-terminal held only by the process that holds its device side too is
// not in use, nor is one of the same number in another devpts instance (a
// container's).
struct Holder {
    pid_t pid = 0;
};
Holder findHolder(const PortDevice &port);

// The program name of a running process, or an empty string.
QString programName(pid_t pid);
// "It is <what> <program> (process <pid>)." for a box's second line.
QString describeProcess(const char *what, pid_t pid);

// "LCK..<name>" in the system's lock directory, holding the owner's process
// id as ten characters and a newline (the convention of uucp, minicom,
// lockdev). Where no lock directory can be written, nothing is locked.
class LockFile
{
public:
    LockFile() = default;
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    ~LockFile() { release(); }

    // Throws EComPort (Open, EBUSY) while a running process holds the lock;
    // a lock left by a process that has gone is taken over.
    void acquire(const QString &devicePath);
    void release() noexcept;
    bool isHeld() const { return m_held; }

    static QString directory();                        // empty when the system has none
    static QString fileFor(const QString &devicePath); // the lock file's full path

private:
    QString m_path;
    bool m_held = false;
};

} // namespace linuxport

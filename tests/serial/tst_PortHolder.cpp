// Who holds a pseudo-terminal port: a process is a holder only when it has
// this very device open. Another devpts instance (a container's, with its
// own /dev/pts) numbers its terminals from 0 as well: its pts/3 is another
// device with the same numbers, and its getty must not keep this monitor
// waiting for ever.
#include "LinuxPortAccess.h"
#include "PtyDevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A process (in a process group of its own) that holds a port side open and
// nothing else of it, as a getty does: either this system's `path`, or
// terminal `index` of a devpts instance of its own, mounted in a mount
// namespace of its own (that needs root: skipReason() says why it failed).
class PortSideHolder
{
public:
    static PortSideHolder ofThisSystem(const QString &path) { return PortSideHolder(path, -1); }
    static PortSideHolder ofAnotherInstance(int index) { return PortSideHolder({}, index); }
    ~PortSideHolder()
    {
        if (m_group > 0) {
            ::kill(-m_group, SIGKILL);
            while (::waitpid(-m_group, nullptr, 0) > 0) {
            }
        }
    }
    PortSideHolder(const PortSideHolder &) = delete;
    PortSideHolder &operator=(const PortSideHolder &) = delete;

    pid_t holder() const { return m_holder; }
    QString skipReason() const { return m_skipReason; }

private:
    PortSideHolder(const QString &path, int index)
    {
        int report[2];
        if (::pipe(report) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        const QByteArray mountPoint = QFile::encodeName(m_dir.path());
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            ::setpgid(0, 0);
            holdInChild(report[1], name, mountPoint, index);
            ::_exit(1);
        }
        ::close(report[1]);
        m_group = child;
        // The holder's pid, or 0 and the reason it could not hold the port.
        pid_t pid = 0;
        char reason[256] = {};
        if (::read(report[0], &pid, sizeof pid) != ssize_t(sizeof pid))
            pid = -1; // it died without a word: no reason to skip
        if (pid == 0 && ::read(report[0], reason, sizeof reason - 1) > 0)
            m_skipReason = QString::fromLocal8Bit(reason);
        ::close(report[0]);
        m_holder = pid;
    }

    static void closeAllBut(int kept)
    {
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != kept)
                ::close(fd);
        }
    }

    [[noreturn]] static void holdInChild(int report, const QByteArray &path,
                                         const QByteArray &mountPoint, int index)
    {
        const auto fail = [&](const char *what) {
            const pid_t none = 0;
            const QByteArray reason = QByteArray(what) + ": " + std::strerror(errno) +
                                      " (a devpts of its own needs root)";
            [[maybe_unused]] ssize_t n = ::write(report, &none, sizeof none);
            n = ::write(report, reason.constData(), size_t(reason.size()));
            ::_exit(1);
        };
        // Nothing of the test's: its device side would make this a pair.
        closeAllBut(report);
        QByteArray port = path;
        if (index >= 0) {
            if (::unshare(CLONE_NEWNS) != 0)
                fail("unshare");
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                fail("mount --make-rprivate /");
            if (::mount("devpts", mountPoint.constData(), "devpts", 0,
                        "newinstance,ptmxmode=0666") != 0)
                fail("mount -t devpts -o newinstance");
            // Terminals 0 to index of the new instance, their device sides
            // kept by this process.
            const QByteArray multiplexer = mountPoint + "/ptmx";
            for (int i = 0; i <= index; ++i) {
                const int master = ::open(multiplexer.constData(), O_RDWR | O_NOCTTY);
                if (master < 0 || ::unlockpt(master) != 0)
                    fail("open ptmx");
            }
            port = mountPoint + '/' + QByteArray::number(index);
            // The getty: the port side alone, in a process that holds no
            // device side (the device sides stay with this one).
            if (::fork() != 0) {
                ::close(report);
                for (;;)
                    ::pause();
            }
            closeAllBut(report);
        }
        if (::open(port.constData(), O_RDWR | O_NOCTTY) < 0)
            fail("open the port side");
        const pid_t self = ::getpid();
        [[maybe_unused]] const ssize_t n = ::write(report, &self, sizeof self);
        ::close(report);
        for (;;)
            ::pause();
    }

    QTemporaryDir m_dir; // the other instance's mount point
    pid_t m_group = 0;
    pid_t m_holder = 0;
    QString m_skipReason;
};
} // namespace

class tst_PortHolder : public QObject
{
    Q_OBJECT
private slots:
    void shouldCountOnlyHoldersOfThisVeryDevice_data();
    void shouldCountOnlyHoldersOfThisVeryDevice();
};

void tst_PortHolder::shouldCountOnlyHoldersOfThisVeryDevice_data()
{
    QTest::addColumn<bool>("sameInstance");
    QTest::newRow("this system's pseudo-terminal") << true;
    QTest::newRow("another devpts instance's one of the same number") << false;
}

void tst_PortHolder::shouldCountOnlyHoldersOfThisVeryDevice()
{
    QFETCH(bool, sameInstance);
    PtyDevice device;
    QVERIFY(device.isValid());
    bool isNumber = false;
    const int index = device.path().section(u'/', -1).toInt(&isNumber);
    QVERIFY2(isNumber, qPrintable(device.path()));
    const linuxport::PortDevice port = linuxport::checkPort(device.path());
    QVERIFY(port.pseudoTerminal);
    QCOMPARE(linuxport::findHolder(port).pid, 0); // the test holds only the device side

    const PortSideHolder other = sameInstance ? PortSideHolder::ofThisSystem(device.path())
                                              : PortSideHolder::ofAnotherInstance(index);
    if (other.holder() == 0)
        QSKIP(qPrintable(other.skipReason()));
    QVERIFY(other.holder() > 0);
    QCOMPARE(linuxport::findHolder(port).pid, sameInstance ? other.holder() : 0);
}

QTEST_GUILESS_MAIN(tst_PortHolder)
#include "tst_PortHolder.moc"

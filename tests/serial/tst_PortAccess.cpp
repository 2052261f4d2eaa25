// Who may open a port, and what is refused before anything is opened: names
// that are no port, ports that another program holds or has locked, and the
// same checks as an ordinary user (the suite runs as root in CI, so those
// cases run in a child process that gives up root first).
#include "EComPort.h"
#include "LinuxPortAccess.h"
#include "PtyDevice.h"
#include "TComPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The message a Start on this port shows, or an empty string when it opened.
QString openMessage(TComPort &port, const QString &name)
{
    port.setPort(name);
    try {
        port.Open();
        return {};
    } catch (const EComPort &error) {
        return error.message();
    }
}

QString resolved(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A process that only waits, to hold a port or a lock for the test.
struct Sleeper {
    QProcess process;
    explicit Sleeper(const QString &stdinPath = QString())
    {
        if (!stdinPath.isEmpty())
            process.setStandardInputFile(stdinPath);
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        process.waitForStarted();
    }
    ~Sleeper()
    {
        process.kill();
        process.waitForFinished();
    }
    pid_t pid() const { return pid_t(process.processId()); }
};

// Runs `steps` in a forked child as an ordinary user (nobody), or as the
// current user when that already is one. Returns the child's exit code and
// what it wrote.
struct Child {
    pid_t pid = -1;
    int output = -1; // what the child says
    int input = -1;  // a line from the parent lets it go on

    // `asRoot` keeps root's rights where the suite has them.
    template <typename Steps> static Child start(Steps steps, bool asRoot = false)
    {
        int toParent[2], toChild[2];
        if (pipe(toParent) != 0 || pipe(toChild) != 0)
            return {};
        Child child;
        child.pid = fork();
        if (child.pid == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            if (getuid() == 0 && !asRoot &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(90);
            _exit(steps(toParent[1], toChild[0]));
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        child.output = toParent[0];
        child.input = toChild[1];
        return child;
    }
    static void say(int fd, const QString &text)
    {
        const QByteArray bytes = text.toUtf8() + '\n';
        [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
    }
    static void waitForGo(int fd)
    {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(fd, &c, 1);
    }
    QString readLine() const
    {
        QByteArray line;
        char c;
        while (::read(output, &c, 1) == 1 && c != '\n')
            line += c;
        return QString::fromUtf8(line);
    }
    void go() const { [[maybe_unused]] const ssize_t n = ::write(input, "g", 1); }
    int finish()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        ::close(output);
        ::close(input);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

} // namespace

class tst_PortAccess : public QObject
{
    Q_OBJECT
private slots:
    void shouldRefuseWhatIsNoPort_data();
    void shouldRefuseWhatIsNoPort();
    void shouldLockThePortWhileOpen();
    void shouldTakeOverALockWhoseProcessHasGone();
    void shouldRefuseAPortLockedByARunningProgram();
    void shouldRefuseAPortAnotherProgramHasOpen();
    void shouldOpenAgainAsAnOrdinaryUser();
    void shouldLetInTheSuccessorOfAKilledHolder_data();
    void shouldLetInTheSuccessorOfAKilledHolder();
    void shouldClassifyTerminalDrivers_data();
    void shouldClassifyTerminalDrivers();
    void shouldSayWhoMayUseAPortRefused_data();
    void shouldSayWhoMayUseAPortRefused();
    void shouldOpenAVirtualPortPair();
    void shouldRefuseAPortHeldBesideAnotherPseudoTerminal();
};

void tst_PortAccess::shouldRefuseWhatIsNoPort_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    static QTemporaryDir dir; // lives for the whole table
    QFile file(dir.filePath("plain"));
    file.open(QIODevice::WriteOnly);
    QFile::link(dir.filePath("loop"), dir.filePath("loop"));
    QTest::newRow("missing") << "/dev/no-such-port"
                             << "Unable to open com port (Error: 2)\nThere is no port "
                                "/dev/no-such-port on this system: pick the device's port under "
                                "Settings.";
    QTest::newRow("missingBareName") << "ttyNOSUCH7"
                                     << "Unable to open com port (Error: 2)\nThere is no port "
                                        "/dev/ttyNOSUCH7 on this system: pick the device's port "
                                        "under Settings.";
    const QString noPort = "Unable to open com port (Error: 25)\n%1 is no serial port: pick the "
                           "device's port under Settings.";
    QTest::newRow("plainFile") << file.fileName() << noPort.arg(file.fileName());
    QTest::newRow("folder") << dir.path() << noPort.arg(dir.path());
    QTest::newRow("characterDeviceNoTerminal") << "/dev/null" << noPort.arg("/dev/null");
    QTest::newRow("linkInACircle")
        << dir.filePath("loop")
        << "Unable to open com port (Error: 40)\n" + dir.filePath("loop") +
               " is a link that leads round in a circle: pick the device's port under Settings.";
    QTest::newRow("nameTooLong") << "/dev/" + QString(5000, 'a')
                                 << "Unable to open com port (Error: 36)\nThe port name is too "
                                    "long for a file name: pick the device's port under Settings.";
    QTest::newRow("multiplexer")
        << "/dev/ptmx"
        << "Unable to open com port (Error: 22)\n/dev/ptmx is the pseudo-terminal multiplexer: "
           "each opening makes a new pseudo-terminal; it is not a port.";
    QTest::newRow("bareMultiplexerName")
        << "ptmx"
        << "Unable to open com port (Error: 22)\n/dev/ptmx is the pseudo-terminal multiplexer: "
           "each opening makes a new pseudo-terminal; it is not a port.";
    QTest::newRow("nulInName") << QString("/dev/null") + QChar(0) + "ttyS0"
                               << "Unable to open com port (Error: 22)\n"
                                  "A port name cannot hold a NUL character.";
}

void tst_PortAccess::shouldRefuseWhatIsNoPort()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    TComPort port;
    QCOMPARE(openMessage(port, name), message);
    QVERIFY(!port.Connected());
}

void tst_PortAccess::shouldLockThePortWhileOpen()
{
    PtyDevice device;
    const QString lock = linuxport::LockFile::fileFor(resolved(device.path()));
    QVERIFY(!lock.isEmpty());
    TComPort port;
    QCOMPARE(openMessage(port, device.path()), QString());
    QFile file(lock);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::number(getpid()).rightJustified(10, ' ') + '\n');
    port.Close();
    QVERIFY(!QFile::exists(lock));
}

void tst_PortAccess::shouldTakeOverALockWhoseProcessHasGone()
{
    PtyDevice device;
    const QString lock = linuxport::LockFile::fileFor(resolved(device.path()));
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForFinished());
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
    QFile file(lock);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(deadPid).rightJustified(10, ' ') + '\n');
    file.close();
    TComPort port;
    QCOMPARE(openMessage(port, device.path()), QString());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed().toLongLong(), qint64(getpid()));
    port.Close();
    QVERIFY(!QFile::exists(lock));
}

void tst_PortAccess::shouldRefuseAPortLockedByARunningProgram()
{
    PtyDevice device;
    const QString lock = linuxport::LockFile::fileFor(resolved(device.path()));
    Sleeper holder;
    QFile file(lock);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(holder.pid()).rightJustified(10, ' ') + '\n');
    file.close();
    TComPort port;
    QCOMPARE(openMessage(port, device.path()),
             QStringLiteral("Unable to open com port (Error: 16)\n"
                            "It is locked by sleep (process %1).")
                 .arg(holder.pid()));
    QVERIFY(QFile::exists(lock)); // someone else's lock is left alone
    QFile::remove(lock);
}

void tst_PortAccess::shouldRefuseAPortAnotherProgramHasOpen()
{
    PtyDevice device;
    Sleeper holder(device.path()); // the port is its standard input
    TComPort port;
    QCOMPARE(openMessage(port, device.path()),
             QStringLiteral("Unable to open com port (Error: 16)\n"
                            "It is in use by sleep (process %1).")
                 .arg(holder.pid()));
    QVERIFY(!QFile::exists(linuxport::LockFile::fileFor(resolved(device.path()))));
}

// Start, Stop, Start as an ordinary user; a second monitor of that user is
// told who holds the port; after the first one's Stop, a third one opens it.
void tst_PortAccess::shouldOpenAgainAsAnOrdinaryUser()
{
    PtyDevice device;
    if (getuid() == 0) // the port must be the ordinary user's to open
        QCOMPARE(::chown(QFile::encodeName(device.path()).constData(), 65534, 65534), 0);
    const QString path = device.path();
    auto startStopStart = [path](int out, int in) {
        TComPort port;
        Child::say(out, openMessage(port, path));
        port.Close();
        Child::say(out, openMessage(port, path));
        Child::waitForGo(in);
        port.Close();
        return 0;
    };
    auto tryToOpen = [path](int out, int) {
        TComPort port;
        Child::say(out, openMessage(port, path));
        return 0;
    };

    Child first = Child::start(startStopStart);
    QVERIFY(first.pid > 0);
    QCOMPARE(first.readLine(), QString()); // Start
    QCOMPARE(first.readLine(), QString()); // Stop, Start
    Child second = Child::start(tryToOpen);
    QCOMPARE(second.readLine(), QStringLiteral("Unable to open com port (Error: 16)"));
    QCOMPARE(second.readLine(),
             QStringLiteral("It is locked by tst_PortAccess (process %1).").arg(first.pid));
    QCOMPARE(second.finish(), 0);
    first.go();
    QCOMPARE(first.finish(), 0);
    Child third = Child::start(tryToOpen);
    QCOMPARE(third.readLine(), QString());
    QCOMPARE(third.finish(), 0);
}

// A service restarted after kill -9 or a watchdog kill runs as an
// ordinary user, maybe another one than before (a dynamic user): what the
// killed holder leaves behind (its lock file, the port's state) must not
// keep its successor out.
void tst_PortAccess::shouldLetInTheSuccessorOfAKilledHolder_data()
{
    QTest::addColumn<bool>("holderIsRoot");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("killed") << false << SIGKILL;
    QTest::newRow("ended by the watchdog") << false << SIGABRT;
    QTest::newRow("root's, killed") << true << SIGKILL;
}

void tst_PortAccess::shouldLetInTheSuccessorOfAKilledHolder()
{
    QFETCH(bool, holderIsRoot);
    QFETCH(int, signalNumber);
    if (holderIsRoot && getuid() != 0)
        QSKIP("a holder of another user needs the suite to run as root");
    PtyDevice device;
    if (getuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(device.path()).constData(), 65534, 65534), 0);
    const QString path = device.path();
    const QString lock = linuxport::LockFile::fileFor(resolved(path));
    auto cleanUp = qScopeGuard([&] { QFile::remove(lock); });
    auto holdUntilKilled = [path](int out, int in) {
        signal(SIGABRT, SIG_DFL); // as the watchdog's abort would end it, without a core
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        TComPort port;
        Child::say(out, openMessage(port, path));
        Child::waitForGo(in);
        return 0;
    };
    Child holder = Child::start(holdUntilKilled, holderIsRoot);
    QVERIFY(holder.pid > 0);
    QCOMPARE(holder.readLine(), QString());
    QCOMPARE(::kill(holder.pid, signalNumber), 0);
    QCOMPARE(holder.finish(), -1);

    auto tryToOpen = [path](int out, int) {
        TComPort port;
        Child::say(out, openMessage(port, path).replace(u'\n', u'|'));
        return 0;
    };
    Child successor = Child::start(tryToOpen);
    QCOMPARE(successor.readLine(), QString());
    QCOMPARE(successor.finish(), 0);
}

// /proc/tty/drivers as Linux 6 writes it, with a USB modem's driver added.
const char DriversTable[] = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                            "/dev/console         /dev/console    5       1 system:console\n"
                            "/dev/ptmx            /dev/ptmx       5       2 system\n"
                            "/dev/vc/0            /dev/vc/0       4       0 system:vtmaster\n"
                            "acm                  /dev/ttyACM   166 0-255 serial\n"
                            "serial               /dev/ttyS       4 64-111 serial\n"
                            "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                            "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
                            "unknown              /dev/tty        4 1-63 console\n";

void tst_PortAccess::shouldClassifyTerminalDrivers_data()
{
    using Kind = linuxport::DriverKind;
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("kind");
    QTest::newRow("serialPort") << 4 << 64 << int(Kind::Port);
    QTest::newRow("usbModem") << 166 << 0 << int(Kind::Port);
    QTest::newRow("pseudoTerminal") << 136 << 3 << int(Kind::PseudoTerminal);
    QTest::newRow("firstVirtualConsole") << 4 << 1 << int(Kind::VirtualConsole);
    QTest::newRow("lastVirtualConsole") << 4 << 63 << int(Kind::VirtualConsole);
    QTest::newRow("currentVirtualConsole") << 4 << 0 << int(Kind::SystemTerminal);
    QTest::newRow("controllingTerminal") << 5 << 0 << int(Kind::SystemTerminal);
    QTest::newRow("systemConsole") << 5 << 1 << int(Kind::SystemTerminal);
    QTest::newRow("multiplexer") << 5 << 2 << int(Kind::SystemTerminal);
    QTest::newRow("pseudoTerminalMaster") << 128 << 0 << int(Kind::SystemTerminal);
    QTest::newRow("noTerminalDriver") << 1 << 3 << int(Kind::Unknown);
    QTest::newRow("pastTheSerialRange") << 4 << 112 << int(Kind::Unknown);
}

void tst_PortAccess::shouldClassifyTerminalDrivers()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, kind);
    QCOMPARE(int(linuxport::classifyTerminal(DriversTable, makedev(major, minor))), kind);
}

// A port the user may not open says which group may, or whom to ask. The
// opening runs as an ordinary user (nobody) when the suite runs as root.
void tst_PortAccess::shouldSayWhoMayUseAPortRefused_data()
{
    QTest::addColumn<QString>("group"); // empty: the owner's only
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("hint");
    QTest::newRow("groupMayUseIt") << "dialout" << 0660
                                   << "You may not use %1: only the group dialout may. Add your "
                                      "user to it, then log out and in again:|sudo usermod -aG "
                                      "dialout $USER";
    QTest::newRow("ownerOnly") << "" << 0600
                               << "You may not use %1: its owner or root must give you access "
                                  "(usually through the group dialout).";
}

void tst_PortAccess::shouldSayWhoMayUseAPortRefused()
{
    QFETCH(QString, group);
    QFETCH(int, mode);
    QFETCH(QString, hint);
    PtyDevice device;
    const QByteArray path = QFile::encodeName(device.path());
    if (!group.isEmpty()) {
        const struct group *entry = getgrnam(group.toLatin1().constData());
        if (!entry || getuid() != 0)
            QSKIP("needs root and the group to give the port to it");
        QCOMPARE(::chown(path.constData(), 0, entry->gr_gid), 0);
    }
    QCOMPARE(::chmod(path.constData(), getuid() == 0 ? mode_t(mode) : 0), 0);
    const QString name = device.path();
    Child child = Child::start([name](int out, int) {
        TComPort port;
        Child::say(out, openMessage(port, name).replace(u'\n', u'|'));
        return 0;
    });
    QCOMPARE(child.readLine(),
             QStringLiteral("Unable to open com port (Error: 13)|") + hint.arg(name));
    QCOMPARE(child.finish(), 0);
}

// A virtual port pair made with socat: socat keeps each port side open
// itself, beside the device side it serves. That is the device's own line,
// not another program in the way; bytes written to the peer arrive.
void tst_PortAccess::shouldOpenAVirtualPortPair()
{
    QTemporaryDir dir;
    const QString portPath = dir.filePath("port"), peerPath = dir.filePath("peer");
    QProcess socat;
    socat.start("socat", {"pty,raw,echo=0,link=" + portPath, "pty,raw,echo=0,link=" + peerPath});
    if (!socat.waitForStarted())
        QSKIP("socat is not installed (scripts/install-deps.sh brings it)");
    auto stop = qScopeGuard([&] {
        socat.terminate();
        socat.waitForFinished();
    });
    QTRY_VERIFY(QFile::exists(portPath) && QFile::exists(peerPath));
    // The case in point: socat itself holds the port side.
    const linuxport::PortDevice device = linuxport::checkPort(portPath);
    bool socatHoldsIt = false;
    QDir descriptors(QStringLiteral("/proc/%1/fd").arg(socat.processId()));
    for (const QFileInfo &fd : descriptors.entryInfoList(QDir::System | QDir::Files)) {
        struct stat status {
        };
        socatHoldsIt =
            socatHoldsIt || (::stat(QFile::encodeName(fd.filePath()).constData(), &status) == 0 &&
                             status.st_rdev == device.device);
    }
    QVERIFY(socatHoldsIt);

    TComPort port;
    port.setBaudRate(Com::br115200);
    QByteArray received;
    connect(&port, &TComPort::OnRxChar, &port, [&](QObject *, int count) {
        QString text;
        port.ReadStr(text, count);
        received += text.toLatin1();
    });
    QCOMPARE(openMessage(port, portPath), QString());
    QFile peer(peerPath);
    QVERIFY(peer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(peer.write("Get_Main_NTC_temp:250\r"), qint64(22));
    QTRY_COMPARE(received, QByteArray("Get_Main_NTC_temp:250\r"));
    port.Close();
}

// A program that holds this port beside a pseudo-terminal of its own (here
// socat bridging it to a new one) is in the way: refused as today.
void tst_PortAccess::shouldRefuseAPortHeldBesideAnotherPseudoTerminal()
{
    PtyDevice device;
    QTemporaryDir dir;
    const QString other = dir.filePath("other");
    QProcess socat;
    socat.start("socat", {"pty,raw,echo=0,link=" + other, "open:" + device.path()});
    if (!socat.waitForStarted())
        QSKIP("socat is not installed (scripts/install-deps.sh brings it)");
    auto stop = qScopeGuard([&] {
        socat.terminate();
        socat.waitForFinished();
    });
    QTRY_VERIFY(QFile::exists(other));
    TComPort port;
    QCOMPARE(openMessage(port, device.path()),
             QStringLiteral("Unable to open com port (Error: 16)\n"
                            "It is in use by socat (process %1).")
                 .arg(socat.processId()));
}

QTEST_GUILESS_MAIN(tst_PortAccess)
#include "tst_PortAccess.moc"

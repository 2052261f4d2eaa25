// The Linux backend's modem-line handling. A pseudo-terminal has no modem
// lines, so the modem ioctls are answered by a scripted stand-in at the
// lowest level (the test is linked with --wrap=ioctl); everything else goes
// to the real pseudo-terminal.
#include "EComPort.h"
#include "PtyDevice.h"
#include "TComPort.h"
#include "widgets/TComLed.h"

#include <QTest>

#include <atomic>
#include <cstdarg>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace
{
// The bits a modem-line read reports. These values are atomic because the port's event thread may
// make the calls while the test thread changes the script.
std::atomic<int> modemBits{0};
// A running count, not a state: a test signals a ring by raising it.
std::atomic<int> rings{0};
// Zero lets the read succeed; any other value is the errno it fails with.
std::atomic<int> failModemReadWith{0};
// This and setBits gather the masks of all calls since init(), so a bit stays recorded even if a
// later call leaves it out.
std::atomic<int> clearedBits{0};
std::atomic<int> setBits{0};
std::atomic<int> failEventfds{0}; // the next n eventfd() calls fail, as when out of descriptors
} // namespace

// With the linker's --wrap option, calls to eventfd go to the __wrap_ name and the __real_ name
// reaches the library. C linkage keeps both names unmangled so that the linker can match them.
extern "C" int __real_eventfd(unsigned int initval, int flags);

extern "C" int __wrap_eventfd(unsigned int initval, int flags)
{
    if (failEventfds > 0) {
        --failEventfds;
        // EMFILE is 24 on Linux, the number in the message expected by the failsEveryTime row.
        errno = EMFILE;
        return -1;
    }
    return __real_eventfd(initval, flags);
}

extern "C" int __real_ioctl(int fd, unsigned long request, void *argument);

// The library's ioctl is variadic, so this one is too; the third argument is taken as a pointer
// and handed on unchanged for requests not answered here.
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    switch (request) {
    case TIOCMGET:
        if (const int error = failModemReadWith.load()) {
            errno = error;
            return -1;
        }
        *static_cast<int *>(argument) = modemBits.load();
        return 0;
    case TIOCGICOUNT: {
        auto *counts = static_cast<serial_icounter_struct *>(argument);
        *counts = {};
        // The other counters were just zeroed, so only the ring count can ever appear to change.
        counts->rng = rings.load();
        return 0;
    }
    // Only recorded: modemBits stays as the test set it, so switching DTR or RTS does not alter
    // what a read reports.
    case TIOCMBIC:
        clearedBits |= *static_cast<int *>(argument);
        return 0;
    case TIOCMBIS:
        setBits |= *static_cast<int *>(argument);
        return 0;
    default:
        return __real_ioctl(fd, request, argument);
    }
}

namespace
{
// Keeps a pointer to the port, so it is declared after the port in each test and is destroyed
// first.
struct Lamps {
    TComLed cts, dsr, rlsd, ring;
    explicit Lamps(TComPort &port)
    {
        for (auto [led, signal] : {std::pair{&cts, Com::lsCTS}, std::pair{&dsr, Com::lsDSR},
                                   std::pair{&rlsd, Com::lsRLSD}, std::pair{&ring, Com::lsRing}}) {
            led->setLedSignal(signal);
            led->setComPort(&port);
        }
    }
};
} // namespace

class tst_LinuxSerialBackend : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row. Without it, leftovers such as
    // the 1000 pending failures would spill into the next test.
    void init()
    {
        modemBits = 0;
        rings = 0;
        failModemReadWith = 0;
        clearedBits = setBits = 0;
        failEventfds = 0;
    }
    void shouldHoldDtrAndRtsOffAndShowTheLines();
    void shouldFollowLineChangesAndRings();
    void shouldReportAFailedModemReadAfterOpening();
    void shouldNeverListenWithoutAWayToStop_data();
    void shouldNeverListenWithoutAWayToStop();
};

void tst_LinuxSerialBackend::shouldNeverListenWithoutAWayToStop_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("message");
    // The single failure is used up while the component is made, so Open() must get its descriptor
    // afterwards and succeed; the empty message stands for that.
    QTest::newRow("failsWhenTheComponentIsMade") << 1 << QString();
    QTest::newRow("failsEveryTime") << 1000 << "Unable to open com port (Error: 24)";
}

// The event thread is stopped through its wake descriptor: a port is opened
// only with one, so Stop on a quiet port always returns.
void tst_LinuxSerialBackend::shouldNeverListenWithoutAWayToStop()
{
    QFETCH(int, failures);
    QFETCH(QString, message);
    PtyDevice device;
    // Set before the port is constructed, so that the failure can strike in its constructor.
    failEventfds = failures;
    TComPort port;
    port.setPort(device.path());
    try {
        port.Open();
        QVERIFY(message.isEmpty());
    } catch (const EComPort &error) {
        QCOMPARE(error.message(), message);
        QVERIFY(!port.Connected());
        return;
    }
    QVERIFY(port.Connected());
    QTest::qWait(100); // the event thread is waiting on the port by now
    port.Close();      // nothing arrives: only the wake descriptor can end the wait
    QVERIFY(!port.Connected());
}

void tst_LinuxSerialBackend::shouldHoldDtrAndRtsOffAndShowTheLines()
{
    PtyDevice device;
    TComPort port;
    Lamps lamps(port);
    port.setPort(device.path());
    // TIOCM_CAR is the carrier line, which the rlsd lamp shows. The bits are set before Open()
    // because the lamps are checked right after it, without waiting.
    modemBits = TIOCM_CTS | TIOCM_CAR;
    port.Open();
    QCOMPARE(clearedBits.load() & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS);
    QCOMPARE(setBits.load() & (TIOCM_DTR | TIOCM_RTS), 0);
    QCOMPARE(lamps.cts.state(), Com::lsOn);
    QCOMPARE(lamps.dsr.state(), Com::lsOff);
    QCOMPARE(lamps.rlsd.state(), Com::lsOn);
    port.Close();
    // The scripted bits still have CTS and carrier on, so it is the closing that turns the lamps
    // off.
    QCOMPARE(lamps.cts.state(), Com::lsOff);
    QCOMPARE(lamps.rlsd.state(), Com::lsOff);
}

void tst_LinuxSerialBackend::shouldFollowLineChangesAndRings()
{
    PtyDevice device;
    TComPort port;
    Lamps lamps(port);
    port.setPort(device.path());
    modemBits = TIOCM_CTS;
    port.Open();
    QCOMPARE(lamps.cts.state(), Com::lsOn);
    // One assignment swaps CTS for DSR. The wait runs the event loop until the dsr lamp lights,
    // and by then the cts lamp must be off.
    modemBits = TIOCM_DSR;
    QTRY_COMPARE(lamps.dsr.state(), Com::lsOn);
    QCOMPARE(lamps.cts.state(), Com::lsOff);
    rings = 1;
    QTRY_COMPARE(lamps.ring.state(), Com::lsOn);
    QTRY_COMPARE_WITH_TIMEOUT(lamps.ring.state(), Com::lsOff, 2000); // a second later
    port.Close();
}

void tst_LinuxSerialBackend::shouldReportAFailedModemReadAfterOpening()
{
    PtyDevice device;
    TComPort port;
    port.setPort(device.path());
    bool openedFirst = false;
    connect(&port, &TComPort::OnAfterOpen, this, [&] { openedFirst = true; });
    // EIO is 5, the number in the message. The error leaves Open() only after OnAfterOpen has
    // fired, and the port stays connected, so the caller still has to close it.
    failModemReadWith = EIO;
    try {
        port.Open();
        QFAIL("no error");
    } catch (const EComPort &error) {
        QCOMPARE(error.message(), "GetCommModemStatus function failed (Error: 5)");
    }
    QVERIFY(openedFirst);
    QVERIFY(port.Connected());
    failModemReadWith = 0;
    port.Close();
    QVERIFY(!port.Connected());
}

QTEST_MAIN(tst_LinuxSerialBackend)
#include "tst_LinuxSerialBackend.moc"

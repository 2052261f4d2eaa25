// The port component's contract, with a scripted stand-in at the OS interface
// where a pseudo-terminal cannot show the case: failing steps, modem lines,
// rings. (Pseudo-terminals have no modem lines and never fail these calls.)
#include "EComPort.h"
#include "TComPort.h"
#include "widgets/TComLed.h"

#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{

// Records each call; a step named in failAt throws with errno 5.
class ScriptedBackend : public SerialBackend
{
public:
    // Kept apart from the backend because the port takes ownership of the backend through a
    // unique_ptr: the test keeps this half to set failures and read the recorded calls.
    // waitForActivity(), wake() and push() hold mutex while they touch script and woken.
    struct Shared {
        QStringList calls;
        QString failAt;
        ModemLines lines;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<PortActivity> script;
        bool woken = false;
    };
    explicit ScriptedBackend(Shared &shared) : s(shared) {}

    void open(const QString &) override { step("open", comerror::Open); }
    void setupQueues(int, int) override { step("setupQueues", comerror::SetupComm); }
    void applyLineSettings(const LineSettings &) override
    {
        step("applyLineSettings", comerror::SetCommState);
    }
    void applyTimeouts(const TComTimeouts &) override
    {
        step("applyTimeouts", comerror::SetCommTimeouts);
    }
    // The lines come from the shared state at the moment of the call, so a test has to set them
    // before it opens the port.
    ModemLines modemLines() override
    {
        step("modemLines", comerror::ModemStatus);
        return s.lines;
    }
    void purge() override { step("purge", comerror::Purge); }
    // Appends directly instead of going through step(): step() can throw, and an exception leaving
    // a noexcept function ends the program. So "close" is the one step failAt cannot make fail.
    void close() noexcept override { s.calls.append("close"); }
    PortActivity waitForActivity(QByteArray &received, qsizetype) override
    {
        std::unique_lock lock(s.mutex);
        // The condition is checked before sleeping as well as after each notification, so an
        // activity pushed before the wait starts is not lost and a spurious wakeup returns
        // nothing.
        s.changed.wait(lock, [&] { return s.woken || !s.script.empty(); });
        // A wake goes before scripted activities: entries still queued stay in script and are not
        // delivered by this call.
        if (s.woken) {
            PortActivity woken;
            woken.woken = true;
            return woken;
        }
        PortActivity next = s.script.front();
        s.script.pop_front();
        // Each activity marked as received brings exactly one byte, whatever maximum the caller
        // passed.
        if (next.received)
            received = "x";
        return next;
    }
    bool reconnect() override { return false; }
    void wake() override
    {
        std::lock_guard lock(s.mutex);
        // The flag stays set until resetWake(), so a wake that comes before the wait starts still
        // ends the next wait.
        s.woken = true;
        s.changed.notify_all();
    }
    void resetWake() override { s.woken = false; }

    // Static and given the shared state, since the test has no pointer to the backend once the
    // port owns it.
    static void push(Shared &shared, PortActivity activity)
    {
        std::lock_guard lock(shared.mutex);
        shared.script.push_back(activity);
        shared.changed.notify_all();
    }

private:
    void step(const QString &name, const QString &text)
    {
        // Recorded before the failure check, so a step that throws still shows up in calls. The
        // error's text and the 5 come out in the message, as in "PurgeComm function failed (Error:
        // 5)".
        s.calls.append(name);
        if (s.failAt == name)
            throw EComPort(text, 5);
    }
    Shared &s;
};

// Members are destroyed in reverse order, so shared, events and the lamps all outlive the port.
// The backend holds a reference to shared, and the handler for OnAfterClose reads cts and appends
// to events.
struct Fixture {
    ScriptedBackend::Shared shared;
    QStringList events; // what the window would see, in order
    TComLed cts, dsr, rlsd, ring, rx;
    TComPort port{nullptr,
                  std::make_unique<ScriptedBackend>(shared)}; // goes first: closes while lamps live
    Fixture()
    {
        const std::pair<TComLed *, Com::TLedSignal> leds[] = {{&cts, Com::lsCTS},
                                                              {&dsr, Com::lsDSR},
                                                              {&rlsd, Com::lsRLSD},
                                                              {&ring, Com::lsRing},
                                                              {&rx, Com::lsRx}};
        for (auto [led, signal] : leds) {
            led->setLedSignal(signal);
            led->setComPort(&port);
        }
        // Notes the CTS lamp as it is while the signal is being handled, 1 for lit and 0 for not,
        // which lets a test check the order of lamp and event and not just the final state.
        QObject::connect(&port, &TComPort::OnAfterOpen, [this] {
            events.append(QStringLiteral("afterOpen cts=%1").arg(cts.state() == Com::lsOn));
        });
        QObject::connect(&port, &TComPort::OnAfterClose, [this] {
            events.append(QStringLiteral("afterClose cts=%1").arg(cts.state() == Com::lsOn));
        });
    }
};

} // namespace

// The tests that open a port each build their own Fixture, so recorded calls, events and lamp
// states never carry over from one to the next.
class tst_TComPort : public QObject
{
    Q_OBJECT
private slots:
    void shouldStartWithTheComponentDefaults();
    void shouldOpenAndCloseInOrder();
    void shouldFailOpeningSteps_data();
    void shouldFailOpeningSteps();
    void shouldStayOpenWhenPurgeFails();
    void shouldDriveModemAndRingLamps();
};

void tst_TComPort::shouldStartWithTheComponentDefaults()
{
    TComPort port;
    QCOMPARE(port.objectName(), "ComPort");
    QCOMPARE(port.property("Port").toString(), "COM1");
    QCOMPARE(port.baudRate(), Com::br9600);
    QCOMPARE(port.customBaudRate(), 9600);
    const LineSettings line = port.lineSettings();
    QCOMPARE(line.dataBits, Com::dbEight);
    QCOMPARE(line.stopBits, Com::sbOneStopBit);
    QCOMPARE(line.parity.Bits, Com::prNone);
    QCOMPARE(line.flowControl.ControlDTR, Com::dtrDisable);
    QCOMPARE(line.flowControl.ControlRTS, Com::rtsDisable);
    port.setBaudRate(Com::brCustom);
    QCOMPARE(port.lineSettings().baudRate, 9600);
    QVERIFY(!port.Connected());
}

void tst_TComPort::shouldOpenAndCloseInOrder()
{
    Fixture f;
    // In the order CTS, DSR, RLSD: the outer two lamps must light and the middle one stay dark.
    f.shared.lines = {true, false, true};
    f.port.Open();
    QVERIFY(f.port.Connected());
    QCOMPARE(f.shared.calls, (QStringList{"open", "setupQueues", "applyLineSettings",
                                          "applyTimeouts", "modemLines"}));
    // The modem lamps are set only after the after-open event.
    QCOMPARE(f.events, QStringList{"afterOpen cts=0"});
    QCOMPARE(f.cts.state(), Com::lsOn);
    QCOMPARE(f.dsr.state(), Com::lsOff);
    QCOMPARE(f.rlsd.state(), Com::lsOn);
    f.port.Close();
    // Skips the five opening steps compared above, leaving only what Close() added.
    QCOMPARE(f.shared.calls.mid(5), (QStringList{"purge", "close"}));
    QCOMPARE(f.events.last(), "afterClose cts=0"); // off before the port closed
    QVERIFY(!f.port.Connected());
    f.port.Close(); // closed already: nothing happens
    // One afterOpen and one afterClose; a second Close() that signalled again would make it three.
    QCOMPARE(f.events.size(), 2);
}

// The failAt values must match the names the backend passes to step(), otherwise nothing fails and
// the test stops at "no error".
void tst_TComPort::shouldFailOpeningSteps_data()
{
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("open") << "open"
                          << "Unable to open com port (Error: 5)" << false << QStringList{};
    QTest::newRow("queues") << "setupQueues"
                            << "SetupComm function failed (Error: 5)" << false << QStringList{};
    QTest::newRow("lineSettings") << "applyLineSettings"
                                  << "SetCommState function failed (Error: 5)" << false
                                  << QStringList{};
    QTest::newRow("timeouts") << "applyTimeouts"
                              << "SetCommTimeouts failed (Error: 5)" << false << QStringList{};
    // The modem lines are read once the port is open and the event is out, so this failure leaves
    // Open() as an exception while the port stays connected.
    QTest::newRow("modemStatusAfterOpen") << "modemLines"
                                          << "GetCommModemStatus function failed (Error: 5)" << true
                                          << QStringList{"afterOpen cts=0"};
}

void tst_TComPort::shouldFailOpeningSteps()
{
    QFETCH(QString, failAt);
    QFETCH(QString, message);
    QFETCH(bool, connected);
    QFETCH(QStringList, events);
    Fixture f;
    f.shared.failAt = failAt;
    try {
        f.port.Open();
        QFAIL("no error");
    } catch (const EComPort &error) {
        QCOMPARE(error.message(), message);
    }
    QCOMPARE(f.port.Connected(), connected);
    QCOMPARE(f.events, events);
    const bool closedAgain = f.shared.calls.contains("close");
    // A close is due only if the device was opened and the port did not stay connected:
    // "setupQueues" expects one, "open" has nothing to close, and "modemLines" leaves the port
    // open.
    QCOMPARE(closedAgain, failAt != "open" && !connected);
}

void tst_TComPort::shouldStayOpenWhenPurgeFails()
{
    Fixture f;
    f.shared.lines = {true, true, true};
    f.port.Open();
    f.shared.failAt = "purge";
    try {
        f.port.Close();
        QFAIL("no error");
    } catch (const EComPort &error) {
        QCOMPARE(error.message(), "PurgeComm function failed (Error: 5)");
    }
    QVERIFY(f.port.Connected());
    QCOMPARE(f.cts.state(), Com::lsOff); // switched off before the failing step
    // Only afterOpen: the failed Close() must not announce a close.
    QCOMPARE(f.events.size(), 1);
    f.shared.failAt.clear();
    f.port.Close();
    QVERIFY(!f.port.Connected());
}

void tst_TComPort::shouldDriveModemAndRingLamps()
{
    Fixture f;
    f.ring.setRingDuration(300);
    QSignalSpy rx(&f.port, &TComPort::OnRxChar);
    f.port.Open();
    PortActivity change;
    change.modemChanged = true;
    change.lines = {false, true, false};
    ScriptedBackend::push(f.shared, change);
    // Polls with the event loop running, because the activity reaches the lamp only after the
    // waiting backend call has returned it.
    QTRY_COMPARE(f.dsr.state(), Com::lsOn);
    QCOMPARE(f.cts.state(), Com::lsOff);

    PortActivity ring;
    ring.rings = 1;
    ScriptedBackend::push(f.shared, ring);
    QTRY_COMPARE(f.ring.state(), Com::lsOn);
    // Counted from the first ring: the second comes at about 150 ms, the lamp is checked at about
    // 250 ms, and it must be off before the 200 ms limit runs out at about 450 ms.
    QTest::qWait(150);
    ScriptedBackend::push(f.shared, ring); // a second ring does not restart the timer
    QTest::qWait(100);
    QCOMPARE(f.ring.state(), Com::lsOn);
    QTRY_COMPARE_WITH_TIMEOUT(f.ring.state(), Com::lsOff, 200); // about 300 ms after the first ring

    PortActivity bytes;
    bytes.received = true;
    ScriptedBackend::push(f.shared, bytes);
    QTRY_COMPARE(rx.count(), 1);
    // The signal's second argument is the number of bytes, here the single "x" from the backend.
    QCOMPARE(rx.front().at(1).toInt(), 1);
    QCOMPARE(f.rx.state(), Com::lsOn); // nobody read the byte yet
    QString text;
    // Asks for up to 10 characters and gets the one there is; with nothing left to read, the lamp
    // goes out.
    QCOMPARE(f.port.ReadStr(text, 10), 1);
    QCOMPARE(f.rx.state(), Com::lsOff);
    f.port.Close();
    // The last reported lines had DSR on, so it is the closing that switches this lamp off.
    QCOMPARE(f.dsr.state(), Com::lsOff);
}

QTEST_MAIN(tst_TComPort)
#include "tst_TComPort.moc"

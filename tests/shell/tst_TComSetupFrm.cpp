// The settings dialog: its lists, the values it starts on, what "OK" and
// "Cancel" do to the component and to an open port (a real pseudo-terminal).
#include "BoardExpectation.h"
#include "ModalBoxCloser.h"
#include "PortFinder.h"
#include "PtyDevice.h"
#include "TComPort.h"
#include "widgets/TComSetupFrm.h"

#include <QComboBox>
#include <QFile>
#include <QMetaEnum>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <termios.h>

// Drives the settings dialog through its named widgets and checks the result in the component, in
// the window's texts and at the device. A test that needs the modal dialog first arms
// whenDialogOpens, then makes the blocking call that shows it; a timer inside the dialog's own
// event loop picks entries and presses the button. The list of ports comes from the shared
// PortFinder hooks, which init() sets again before each test and some tests replace. What reaches
// a device is read back from a pseudo-terminal's line speed or from the log that RecordingBackend
// keeps.
Q_DECLARE_METATYPE(FlowChoice)

namespace
{

// The system enumerates these ports (no USB device exists here: the list
// stands in for the system's, the ports themselves are real where they are
// pseudo-terminals).
void offer(const QStringList &names)
{
    // The names are captured by copy because the hook stays installed after offer() and its
    // caller's list are gone. The two empty fields are where shouldKeepThePortOnOk puts maker and
    // product; without them the entry is the bare name.
    PortFinder::enumerate = [names] {
        QList<PortFinder::SystemPort> ports;
        for (const QString &name : names)
            ports.append({name, PortFinder::devicePath(name), {}, {}, false});
        return ports;
    };
}

// Acts on the settings dialog once it runs, as the user would, then presses a button.
void whenDialogOpens(std::function<void(TComSetupFrm &)> act, const char *button)
{
    // The timer has no parent and deletes itself only once it has found the dialog, so each call
    // must be followed by a step that opens one. Polling is needed because that step does not
    // return until the dialog closes.
    auto *timer = new QTimer;
    timer->setInterval(5);
    // "act" is copied but "button" is kept as a pointer, so pass a string literal. Whatever "act"
    // captures by reference must live until the dialog has closed.
    QObject::connect(timer, &QTimer::timeout, [timer, act, button] {
        // The cast gives null both when nothing is modal and when another kind of box is, such as
        // an error message; in either case the next tick tries again.
        auto *dialog = qobject_cast<TComSetupFrm *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before acting, so no later tick can act a second time. deleteLater() is used
        // because this code runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        act(*dialog);
        dialog->findChild<QPushButton *>(button)->click();
    });
    timer->start();
}

// Picks by the whole caption, case included: "COM4" does not find "COM4 (not present)". A failed
// check leaves only this function, so the test is marked as failed but the dialog's button is
// still pressed and the dialog does not hang.
void pick(TComSetupFrm &dialog, const char *list, const QString &entry)
{
    auto *combo = dialog.findChild<QComboBox *>(list);
    QVERIFY2(combo->findText(entry) >= 0, qPrintable(entry));
    combo->setCurrentIndex(combo->findText(entry));
}

QStringList entries(const TComSetupFrm &dialog, const char *list)
{
    QStringList texts;
    auto *combo = dialog.findChild<QComboBox *>(list);
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// Stands between the component and the real backend and notes what reaches
// the device from the window's thread: openings, closings and line settings.
class RecordingBackend : public SerialBackend
{
public:
    // The log is held by reference and close() writes to it, so the list must outlive the
    // component that owns this backend.
    explicit RecordingBackend(QStringList &log) : m_log(log) {}

    void open(const QString &portName) override
    {
        // Noted before the call is passed on, so an opening that fails is in the log too.
        m_log << "open " + portName;
        m_real->open(portName);
    }
    // Passed on without a note: shouldApplyTheLineSettingsOnce compares the whole log, and an
    // extra entry would break its expected sequences.
    void setupQueues(int inputSize, int outputSize) override
    {
        m_real->setupQueues(inputSize, outputSize);
    }
    void applyLineSettings(const LineSettings &settings) override
    {
        m_log << QStringLiteral("line %1").arg(settings.baudRate);
        m_real->applyLineSettings(settings);
    }
    void applyTimeouts(const TComTimeouts &timeouts) override { m_real->applyTimeouts(timeouts); }
    ModemLines modemLines() override { return m_real->modemLines(); }
    void purge() override { m_real->purge(); }
    void close() noexcept override
    {
        m_log << "close";
        m_real->close();
    }
    // Nothing is noted here: the log has no lock, so only calls made on the window's thread may
    // write to it.
    PortActivity waitForActivity(QByteArray &received, qsizetype maxBytes) override
    {
        return m_real->waitForActivity(received, maxBytes);
    }
    bool reconnect() override { return m_real->reconnect(); }
    void wake() override { m_real->wake(); }
    void resetWake() override { m_real->resetWake(); }

private:
    QStringList &m_log;
    std::unique_ptr<SerialBackend> m_real = createPlatformSerialBackend();
};

// The line settings in a few words: "115200 dbEight sbOneStopBit prNone None".
QString summary(const TComPort &port)
{
    const LineSettings line = port.lineSettings();
    // The flow word is looked up by the number of the FlowChoice value, so the list must keep the
    // order of that enum; a value beyond "Custom" would be out of range.
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(line.baudRate)
        .arg(QMetaEnum::fromType<Com::TDataBits>().valueToKey(line.dataBits),
             QMetaEnum::fromType<Com::TStopBits>().valueToKey(line.stopBits),
             QMetaEnum::fromType<Com::TParityBits>().valueToKey(line.parity.Bits),
             QStringList{"Hardware", "Software", "None", "Custom"}.at(
                 int(flowChoiceOf(line.flowControl))));
}

speed_t observedSpeed(const PtyDevice &device)
{
    const termios tio = device.settings();
    // This yields a termios speed constant, so callers compare with B9600 and not with the number
    // 9600.
    return cfgetospeed(&tio);
}

} // namespace

class tst_TComSetupFrm : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Runs before every test and every data row, so a hook replaced by one test does not reach
        // the next. The names are out of order and differ in case, which lets the sorting show.
        offer({"ttyUSB1", "ttyACM0", "TTYS0"});
        // A folder that does not exist holds no links, so USB devices of the machine running the
        // tests cannot add entries to the expected lists.
        PortFinder::byIdFolder = QStringLiteral("/nonexistent/by-id");
    }
    void shouldOfferTheEntriesInOrder();
    void shouldStartOnTheComponentsValues();
    void shouldReadTheFlowChoice_data();
    void shouldReadTheFlowChoice();
    void shouldSetTheFlowChoice_data();
    void shouldSetTheFlowChoice();
    void shouldApplyThePickedEntry_data();
    void shouldApplyThePickedEntry();
    void shouldChangeNothingOnCancel();
    void shouldApplyANewRateToTheOpenPort();
    void shouldReopenUnderANewPortName();
    void shouldApplyTheLineSettingsOnce_data();
    void shouldApplyTheLineSettingsOnce();
    void shouldReportAPortThatCannotOpen();
    void shouldKeepThePortOnOk_data();
    void shouldKeepThePortOnOk();
    void shouldNeverCallAReceivingPortNotPresent_data();
    void shouldNeverCallAReceivingPortNotPresent();
};

void tst_TComSetupFrm::shouldOfferTheEntriesInOrder()
{
    TComPort port;
    TComSetupFrm dialog(port);
    QCOMPARE(dialog.windowTitle(), "Setup");
    // The component's own port first: the system does not list it.
    QCOMPARE(entries(dialog, "ComboPort"),
             (QStringList{"COM1 (not present)", "ttyACM0", "TTYS0", "ttyUSB1"}));
    // "Custom" takes index 0, so 110 is at index 1; code that turns an index into a rate has to
    // allow for it.
    QCOMPARE(entries(dialog, "ComboBaudrate"),
             (QStringList{"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                          "19200", "38400", "56000", "57600", "115200", "128000", "256000"}));
    QCOMPARE(entries(dialog, "ComboDatabits"), (QStringList{"5", "6", "7", "8"}));
    QCOMPARE(entries(dialog, "ComboStopbits"), (QStringList{"1", "1.5", "2"}));
    QCOMPARE(entries(dialog, "ComboParity"), (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    QCOMPARE(entries(dialog, "ComboFlowcontrol"),
             (QStringList{"Hardware", "Software", "None", "Custom"}));
    for (QComboBox *combo : dialog.findChildren<QComboBox *>())
        QVERIFY(!combo->isEditable());
    QVERIFY(dialog.findChild<QPushButton *>("ButtonOK")->isDefault());
}

void tst_TComSetupFrm::shouldStartOnTheComponentsValues()
{
    TFormVeskMonitor window; // the stored settings: COM4, which the system does not list
    TComSetupFrm stored(*window.ComPort);
    QCOMPARE(stored.findChild<QComboBox *>("ComboPort")->currentText(), "COM4 (not present)");
    // The name comes back without the "(not present)" that the caption carries; with it, the
    // component would be given a port name that does not exist.
    QCOMPARE(stored.portName(), "COM4");
    QCOMPARE(stored.findChild<QComboBox *>("ComboBaudrate")->currentText(), "115200");
    QCOMPARE(stored.findChild<QComboBox *>("ComboDatabits")->currentText(), "8");
    QCOMPARE(stored.findChild<QComboBox *>("ComboStopbits")->currentText(), "1");
    QCOMPARE(stored.findChild<QComboBox *>("ComboParity")->currentText(), "None");
    QCOMPARE(stored.findChild<QComboBox *>("ComboFlowcontrol")->currentText(), "None");

    // TTYS0 is one of the names init() offers, so it is shown without the suffix.
    window.ComPort->setPort("TTYS0");
    window.ComPort->setStopBits(Com::sbOne5StopBits);
    window.ComPort->setParity({Com::prMark, false});
    // A second dialog is built because the values are read from the component at construction.
    TComSetupFrm changed(*window.ComPort);
    QCOMPARE(changed.findChild<QComboBox *>("ComboPort")->currentText(), "TTYS0");
    QCOMPARE(changed.findChild<QComboBox *>("ComboStopbits")->currentText(), "1.5");
    QCOMPARE(changed.findChild<QComboBox *>("ComboParity")->currentText(), "Mark");
}

void tst_TComSetupFrm::shouldReadTheFlowChoice_data()
{
    // The RTS mode travels as an int, a type the test tables know already, and is cast back to the
    // enum when the row is fetched.
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("outCts");
    QTest::addColumn<bool>("xonIn");
    QTest::addColumn<bool>("xonOut");
    QTest::addColumn<FlowChoice>("choice");
    QTest::newRow("hardware") << int(Com::rtsHandshake) << true << false << false
                              << FlowChoice::Hardware;
    QTest::newRow("software") << int(Com::rtsDisable) << false << true << true
                              << FlowChoice::Software;
    QTest::newRow("none") << int(Com::rtsDisable) << false << false << false << FlowChoice::None;
    // The rows from here on start from a named choice and alter part of it: "none" with RTS
    // enabled instead of disabled is already "Custom". A named choice needs all four columns to
    // match.
    QTest::newRow("rtsEnabledIsCustom")
        << int(Com::rtsEnable) << false << false << false << FlowChoice::Custom;
    QTest::newRow("halfXonIsCustom")
        << int(Com::rtsDisable) << false << true << false << FlowChoice::Custom;
    QTest::newRow("handshakeWithXonIsCustom")
        << int(Com::rtsHandshake) << true << true << true << FlowChoice::Custom;
    QTest::newRow("ctsWithoutRtsHandshakeIsCustom")
        << int(Com::rtsDisable) << true << false << false << FlowChoice::Custom;
}

void tst_TComSetupFrm::shouldReadTheFlowChoice()
{
    QFETCH(int, rts);
    QFETCH(bool, outCts);
    QFETCH(bool, xonIn);
    QFETCH(bool, xonOut);
    QFETCH(FlowChoice, choice);
    TComFlowControl flow;
    flow.ControlRTS = Com::TRTSFlowControl(rts);
    flow.OutCTSFlow = outCts;
    flow.XonXoffIn = xonIn;
    flow.XonXoffOut = xonOut;
    flow.ControlDTR = Com::dtrEnable; // never part of the choice
    // On in every row: if this field counted, the rows for the three named choices would not come
    // out as expected.
    flow.OutDSRFlow = true;
    QCOMPARE(flowChoiceOf(flow), choice);
}

void tst_TComSetupFrm::shouldSetTheFlowChoice_data()
{
    QTest::addColumn<FlowChoice>("choice");
    QTest::addColumn<int>("rts");
    QTest::addColumn<bool>("outCts");
    // One column serves both directions, since applying a choice must leave XonXoffIn and
    // XonXoffOut equal.
    QTest::addColumn<bool>("xon");
    QTest::newRow("hardware") << FlowChoice::Hardware << int(Com::rtsHandshake) << true << false;
    QTest::newRow("software") << FlowChoice::Software << int(Com::rtsDisable) << false << true;
    QTest::newRow("none") << FlowChoice::None << int(Com::rtsDisable) << false << false;
    // The expected values repeat the starting point set in shouldSetTheFlowChoice; change the two
    // together.
    QTest::newRow("customKeepsEverything")
        << FlowChoice::Custom << int(Com::rtsToggle) << true << true;
}

void tst_TComSetupFrm::shouldSetTheFlowChoice()
{
    QFETCH(FlowChoice, choice);
    QFETCH(int, rts);
    QFETCH(bool, outCts);
    QFETCH(bool, xon);
    TComFlowControl flow; // an odd starting point: every field set
    // None of the named choices uses rtsToggle, so each of them has to overwrite it. With the
    // flags all on, "none" must clear CTS and both XON/XOFF fields, not merely leave them alone.
    flow.ControlRTS = Com::rtsToggle;
    flow.OutCTSFlow = flow.XonXoffIn = flow.XonXoffOut = flow.OutDSRFlow = true;
    flow.ControlDTR = Com::dtrDisable;
    applyFlowChoice(flow, choice);
    QCOMPARE(int(flow.ControlRTS), rts);
    QCOMPARE(flow.OutCTSFlow, outCts);
    QCOMPARE(flow.XonXoffIn, xon);
    QCOMPARE(flow.XonXoffOut, xon);
    QCOMPARE(flow.ControlDTR, Com::dtrDisable); // DTR stays off
    QVERIFY(flow.OutDSRFlow);                   // never touched
}

// Each entry stands for its own value, whatever its place in the list.
void tst_TComSetupFrm::shouldApplyThePickedEntry_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("line");
    // Each expected line is the stored "115200 dbEight sbOneStopBit prNone None" with one word
    // changed, so a pick that also altered another setting would fail.
    QTest::newRow("slowestRate") << "ComboBaudrate"
                                 << "110"
                                 << "110 dbEight sbOneStopBit prNone None";
    QTest::newRow("fastestRate") << "ComboBaudrate"
                                 << "256000"
                                 << "256000 dbEight sbOneStopBit prNone None";
    QTest::newRow("oddRate") << "ComboBaudrate"
                             << "56000"
                             << "56000 dbEight sbOneStopBit prNone None";
    // The component starts at 115200, so the 9600 here comes from picking "Custom" and is not a
    // value left over.
    QTest::newRow("customRate") << "ComboBaudrate"
                                << "Custom"
                                << "9600 dbEight sbOneStopBit prNone None";
    QTest::newRow("fiveDataBits") << "ComboDatabits"
                                  << "5"
                                  << "115200 dbFive sbOneStopBit prNone None";
    QTest::newRow("oneAndAHalfStopBits") << "ComboStopbits"
                                         << "1.5"
                                         << "115200 dbEight sbOne5StopBits prNone None";
    QTest::newRow("spaceParity") << "ComboParity"
                                 << "Space"
                                 << "115200 dbEight sbOneStopBit prSpace None";
    QTest::newRow("softwareFlow") << "ComboFlowcontrol"
                                  << "Software"
                                  << "115200 dbEight sbOneStopBit prNone Software";
}

void tst_TComSetupFrm::shouldApplyThePickedEntry()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(QString, line);
    TFormVeskMonitor window; // the stored settings, port closed
    whenDialogOpens([&](TComSetupFrm &dialog) { pick(dialog, list.toLatin1().constData(), entry); },
                    "ButtonOK");
    // click() returns only after the dialog has closed, so the component already holds the result
    // on the next line, and the references captured above are still valid while the dialog runs.
    window.findChild<QPushButton *>("BtnSettings")->click();
    QCOMPARE(summary(*window.ComPort), line);
    QVERIFY(!window.ComPort->Connected()); // "OK" never opens a closed port
}

void tst_TComSetupFrm::shouldChangeNothingOnCancel()
{
    TFormVeskMonitor window;
    // A copy taken before the dialog opens. It does not include the port name, which is compared
    // separately below.
    const LineSettings before = window.ComPort->lineSettings();
    whenDialogOpens(
        [](TComSetupFrm &dialog) {
            // All six lists are changed, so a value written to the component at the moment of
            // picking, before "OK", would be noticed.
            pick(dialog, "ComboPort", "ttyACM0");
            pick(dialog, "ComboBaudrate", "300");
            pick(dialog, "ComboDatabits", "7");
            pick(dialog, "ComboStopbits", "2");
            pick(dialog, "ComboParity", "Even");
            pick(dialog, "ComboFlowcontrol", "Hardware");
        },
        "ButtonCancel");
    window.findChild<QPushButton *>("BtnSettings")->click();
    QCOMPARE(window.ComPort->port(), "COM4");
    QVERIFY(window.ComPort->lineSettings() == before);
}

void tst_TComSetupFrm::shouldApplyANewRateToTheOpenPort()
{
    PtyDevice device;
    offer({device.path()});
    TFormVeskMonitor window;
    window.ComPort->setPort(device.path());
    window.findChild<QPushButton *>("ButtonStartStop")->click();
    // Fixes the starting speed, so the 9600 seen later can only come from the dialog.
    QCOMPARE(observedSpeed(device), speed_t(B115200));
    QStringList captions;
    // Connected after the port was opened; a close and reopen during "OK" would leave an entry
    // here even though the port ends up connected.
    connect(window.ComPort, &TComPort::OnAfterClose, &window, [&] { captions << "closed"; });
    whenDialogOpens([](TComSetupFrm &dialog) { pick(dialog, "ComboBaudrate", "Custom"); },
                    "ButtonOK");
    window.findChild<QPushButton *>("BtnSettings")->click();
    QCOMPARE(observedSpeed(device), speed_t(B9600)); // "Custom" is 9600
    QVERIFY(captions.isEmpty());                     // never closed
    QVERIFY(window.ComPort->Connected());
    // The port still delivers.
    QVERIFY(device.write("Get_Main_NTC_temp:250\r"));
    QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "25");
}

void tst_TComSetupFrm::shouldReopenUnderANewPortName()
{
    PtyDevice first, second;
    offer({first.path(), second.path()});
    TFormVeskMonitor window;
    window.ComPort->setPort(first.path());
    auto *button = window.findChild<QPushButton *>("ButtonStartStop");
    button->click();
    QStringList captions;
    // The caption is read at the moment of the signal, so the list shows both the order of events
    // and that the window had updated its button by then. This relies on Qt calling the slots
    // connected earlier first.
    connect(window.ComPort, &TComPort::OnAfterClose, &window, [&] { captions << button->text(); });
    connect(window.ComPort, &TComPort::OnAfterOpen, &window, [&] { captions << button->text(); });
    whenDialogOpens([&](TComSetupFrm &dialog) { pick(dialog, "ComboPort", second.path()); },
                    "ButtonOK");
    window.findChild<QPushButton *>("BtnSettings")->click();
    // Exactly one closing followed by one opening; a retry or a second reopening would add
    // entries.
    QCOMPARE(captions, (QStringList{"Start", "Stop"}));
    QCOMPARE(window.ComPort->port(), second.path());
    // Written to the second device, so the label can change to 26 only if the component now
    // listens there.
    QVERIFY(second.write("Get_Main_NTC_temp:260\r"));
    QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "26");
}

// "OK" on an open port reaches the device with the dialog's line settings
// once: at the reopening when the port changes, else on the open port.
void tst_TComSetupFrm::shouldApplyTheLineSettingsOnce_data()
{
    QTest::addColumn<bool>("newPort");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QStringList>("reached"); // "second" stands for the new port's name
    QTest::addColumn<QStringList>("captions");
    // No "line" entry comes before "close": the new rate must not be applied to the old port on
    // its way out.
    QTest::newRow("newPortAndRate")
        << true << "9600" << QStringList{"close", "open second", "line 9600"}
        << QStringList{"Start", "Stop"};
    // The settings are sent even though the rate is the same, because the newly opened device has
    // not received them yet.
    QTest::newRow("newPortOnly") << true << "115200"
                                 << QStringList{"close", "open second", "line 115200"}
                                 << QStringList{"Start", "Stop"};
    QTest::newRow("newRateOnly") << false << "9600" << QStringList{"line 9600"} << QStringList{};
    // "OK" without a change still applies the settings once, but must not close the port.
    QTest::newRow("nothingChanged")
        << false << "115200" << QStringList{"line 115200"} << QStringList{};
}

void tst_TComSetupFrm::shouldApplyTheLineSettingsOnce()
{
    QFETCH(bool, newPort);
    QFETCH(QString, rate);
    QFETCH(QStringList, reached);
    QFETCH(QStringList, captions);
    PtyDevice first, second;
    offer({first.path(), second.path()});
    // Without a new port the current entry is picked again, which leaves the list where it was.
    const QString picked = newPort ? second.path() : first.path();
    QStringList log, shown; // outlive the port, which closes as it goes
    TComPort port(nullptr, std::make_unique<RecordingBackend>(log));
    port.setPort(first.path());
    port.setBaudRate(Com::br115200);
    port.Open();
    connect(&port, &TComPort::OnAfterClose, &port, [&] { shown << "Start"; });
    connect(&port, &TComPort::OnAfterOpen, &port, [&] { shown << "Stop"; });
    // Drops what Open() itself noted, so the log holds only what the dialog causes. The two
    // signals were connected after the opening for the same reason.
    log.clear();
    whenDialogOpens(
        [&](TComSetupFrm &dialog) {
            pick(dialog, "ComboPort", picked);
            pick(dialog, "ComboBaudrate", rate);
        },
        "ButtonOK");
    port.ShowSetupDialog();
    // The table is filled before the devices exist, so the real path is put in here; rows without
    // "open second" stay as they are.
    reached.replaceInStrings("open second", "open " + second.path());
    // Joined into one string so that a failure prints both sequences in full.
    QCOMPARE(log.join(", "), reached.join(", "));
    QCOMPARE(shown, captions);
    QVERIFY(port.Connected());
    // Checks at the device itself, apart from the log, that the rate arrived on the port that is
    // now in use.
    QCOMPARE(observedSpeed(newPort ? second : first),
             rate == "9600" ? speed_t(B9600) : speed_t(B115200));
}

void tst_TComSetupFrm::shouldReportAPortThatCannotOpen()
{
    PtyDevice device;
    // The second name is offered although nothing exists there, so that it can be picked and fails
    // only on opening.
    offer({device.path(), "/nonexistent/port"});
    TFormVeskMonitor window;
    window.ComPort->setPort(device.path());
    window.findChild<QPushButton *>("ButtonStartStop")->click();
    whenDialogOpens(
        [&](TComSetupFrm &dialog) {
            pick(dialog, "ComboPort", "/nonexistent/port");
            pick(dialog, "ComboDatabits", "7");
        },
        "ButtonOK");
    // Must exist before the click, since the error box appears while click() is still running and
    // would otherwise wait for a user.
    ModalBoxCloser closer;
    window.findChild<QPushButton *>("BtnSettings")->click();
    QCOMPARE(closer.texts, QStringList{"Unable to open com port (Error: 2)\nThere is no port "
                                       "/nonexistent/port on this system: pick the device's "
                                       "port under Settings."});
    // The old port was closed before the new one was tried and is not opened again, so the window
    // ends up stopped.
    QCOMPARE(window.findChild<QPushButton *>("ButtonStartStop")->text(), "Start");
    QVERIFY(!window.ComPort->Connected());
    QCOMPARE(window.ComPort->dataBits(), Com::dbEight); // after the failing step: not applied
}

// A port the system does not enumerate (given with --port, or a stable by-id
// name) is listed and picked, so OK keeps it; a USB device's by-id name is
// offered beside its port, with the maker and product it reports.
void tst_TComSetupFrm::shouldKeepThePortOnOk_data()
{
    QTest::addColumn<QString>("port"); // "pty" and "link" stand for the test's own
    QTest::addColumn<QString>("caption");
    QTest::newRow("storedNameNotPresent") << "COM4"
                                          << "COM4 (not present)";
    QTest::newRow("commandLinePseudoTerminal") << "pty"
                                               << "pty";
    QTest::newRow("stableName") << "link"
                                << "link - Brenmark VESK main board (ttyACM7)";
}

void tst_TComSetupFrm::shouldKeepThePortOnOk()
{
    QFETCH(QString, port);
    QFETCH(QString, caption);
    PtyDevice device;
    QTemporaryDir byId;
    const QString link = byId.filePath("usb-Brenmark_VESK_main_board_0042-if00");
    // The link leads to the pseudo-terminal, so opening the port by its stable name reaches the
    // same device as its path.
    QVERIFY(QFile::link(device.path(), link));
    PortFinder::byIdFolder = byId.path();
    // Refers to this test's device by reference, so the hook may be called only while the test
    // runs; init() replaces it before the next row.
    PortFinder::enumerate = [&] {
        return QList<PortFinder::SystemPort>{
            {"ttyACM7", device.path(), "Brenmark", "VESK main board", true},
            {"ttyS0", "/dev/ttyS0", {}, {}, false}};
    };
    port.replace("pty", device.path()).replace("link", link);
    caption.replace("pty", device.path()).replace("link", link);

    TFormVeskMonitor window;
    window.ComPort->setPort(port);
    whenDialogOpens(
        [&](TComSetupFrm &dialog) {
            QStringList expected{"ttyACM7 - Brenmark VESK main board",
                                 link + " - Brenmark VESK main board (ttyACM7)", "ttyS0"};
            // "COM4" and the pseudo-terminal's path are added in front, giving four entries; the
            // link is listed already, so three remain. The path gets its own entry even though
            // ttyACM7 leads to the same device, because the component's port name is matched as it
            // was given.
            if (!expected.contains(caption))
                expected.prepend(caption);
            QCOMPARE(entries(dialog, "ComboPort"), expected);
            QCOMPARE(dialog.findChild<QComboBox *>("ComboPort")->currentText(), caption);
        },
        "ButtonOK");
    window.findChild<QPushButton *>("BtnSettings")->click();
    // The name must come back exactly as set, without the maker, product or suffix shown in the
    // caption.
    QCOMPARE(window.ComPort->port(), port);
    // This name leads to no device here, so there is nothing to open.
    if (port == "COM4")
        return;
    window.findChild<QPushButton *>("ButtonStartStop")->click();
    QVERIFY(window.ComPort->Connected());
    QVERIFY(device.write("Get_Main_NTC_temp:270\r"));
    QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "27");
}

// A port its driver does not list (Windows' SERIALCOMM left out by some
// drivers; here a link that is gone once the port was opened through it) is
// "(not present)" only while it is not open and receiving.
void tst_TComSetupFrm::shouldNeverCallAReceivingPortNotPresent_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("notPresent");
    QTest::newRow("open and receiving") << "receiving" << false;
    QTest::newRow("open, its device unplugged") << "unplugged" << true;
    QTest::newRow("closed") << "closed" << true;
}

void tst_TComSetupFrm::shouldNeverCallAReceivingPortNotPresent()
{
    QFETCH(QString, state);
    QFETCH(bool, notPresent);
    PtyDevice device;
    QVERIFY(device.isValid());
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyVESK");
    QVERIFY(QFile::link(device.path(), link));
    TComPort port;
    port.setPort(link);
    // Both spies are set up before the port opens, so no signal can be missed.
    QSignalSpy received(&port, &TComPort::OnRxChar);
    QSignalSpy lost(&port, &TComPort::OnConnectionLost);
    if (state != "closed") {
        port.Open();
        QVERIFY(device.write("LEVEL1: temp 25.0\r\n"));
        // Waits for data to arrive, up to ten seconds, because being open is not enough: the row
        // is about a port that is receiving.
        QVERIFY(received.wait(10000));
    }
    // Removes only the name. The descriptor opened through it stays valid, so the port goes on
    // receiving from the device.
    QVERIFY(QFile::remove(link)); // the system lists it no more
    if (state == "unplugged") {
        device.unplug();
        // The dialog must be built after the component has noticed the loss; built earlier, it
        // could still take the port as receiving.
        QVERIFY(lost.wait(10000));
    }
    TComSetupFrm dialog(port);
    QCOMPARE(dialog.findChild<QComboBox *>("ComboPort")->currentText(),
             notPresent ? link + " (not present)" : link);
}

// Supplies main() with the application object that widgets need. The .moc line below is required
// because the Q_OBJECT class is declared in a .cpp.
QTEST_MAIN(tst_TComSetupFrm)
#include "tst_TComSetupFrm.moc"

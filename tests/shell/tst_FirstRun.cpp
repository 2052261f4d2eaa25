// What a user sees without help: the one USB device found when the stored
// port is gone, an Rx lamp lit long enough to be seen, and a board that shows
// when its readings are old. Real pseudo-terminals stand in for the device;
// the system's USB port list is a stand-in (no USB device exists here).
#include "BoardFreshness.h"
#include "BoardLabel.h"
#include "Contrast.h"
#include "HistoryStore.h"
#include "ListeningMonitor.h"
#include "ModalBoxCloser.h"
#include "PortFinder.h"
#include "widgets/TComLed.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

namespace
{
QList<PortFinder::SystemPort> usbPorts(const QStringList &locations)
{
    QList<PortFinder::SystemPort> ports;
    int number = 0;
    for (const QString &location : locations)
        ports.append(
            {QStringLiteral("ttyACM%1").arg(number++), location, "Brenmark", "VESK", true});
    return ports;
}

BoardLabel *label(const TFormVeskMonitor &window, const char *name)
{
    return window.findChild<BoardLabel *>(name);
}

QColor shownColour(const BoardLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}
} // namespace

class tst_FirstRun : public QObject
{
    Q_OBJECT
private slots:
    void init() { PortFinder::byIdFolder = QStringLiteral("/nonexistent/by-id"); }
    void shouldFallBackToTheOneUsbDevice_data();
    void shouldFallBackToTheOneUsbDevice();
    void shouldShowTheRxLampAfterAShortDelivery();
    void shouldReadEarlierRunsBackOnceShown();
    void shouldDimOldReadings_data();
    void shouldDimOldReadings();
};

// A port that was only remembered and is gone gives way at Start to the one
// USB serial device present; never to one of several, never over the
// user's own choice.
void tst_FirstRun::shouldFallBackToTheOneUsbDevice_data()
{
    QTest::addColumn<int>("usbDevices");
    QTest::addColumn<bool>("chosenByUser");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QString>("told"); // the box's second line
    const QString noPort = QStringLiteral("No port chosen, and no USB serial device found: plug the "
                                          "cabinet in, or pick its port under Settings.");
    const QString noCom4 = QStringLiteral("There is no port /dev/COM4 on this system: pick the "
                                          "device's port under Settings.");
    QTest::newRow("oneDevice") << 1 << false << true << QString();
    QTest::newRow("noDevice") << 0 << false << false << noPort;
    // Which of two is the cabinet is the user's to say; the name is theirs.
    QTest::newRow("twoDevices") << 2 << false << false << noCom4;
    QTest::newRow("userNamedThePort") << 1 << true << false << noCom4;
}

void tst_FirstRun::shouldFallBackToTheOneUsbDevice()
{
    QFETCH(int, usbDevices);
    QFETCH(bool, chosenByUser);
    QFETCH(bool, opened);
    QFETCH(QString, told);
    PtyDevice first, second;
    const QStringList present = QStringList{first.path(), second.path()}.mid(0, usbDevices);
    PortFinder::enumerate = [&] { return usbPorts(present); };
    TFormVeskMonitor window; // stored: COM4, not present
    window.setPortChosen(chosenByUser);
    ModalBoxCloser closer;
    clickStartStop(window);
    QCOMPARE(window.ComPort->Connected(), opened);
    QCOMPARE(window.ComPort->port(), opened ? first.path() : QStringLiteral("COM4"));
    QCOMPARE(closer.texts.size(), opened ? 0 : 1);
    if (!opened)
        QCOMPARE(closer.texts.front(), "Unable to open com port (Error: 2)\n" + told);
    if (opened) {
        QVERIFY(first.write("Get_Main_NTC_temp:250\r"));
        QTRY_COMPARE(label(window, "LblMainTemp")->text(), "25");
    }
}

// At 50 deliveries a second a lamp lit only while a delivery is handled is
// never on screen; it must still be lit a good part of a frame later.
void tst_FirstRun::shouldShowTheRxLampAfterAShortDelivery()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *lamp = window.findChild<TComLed *>("ComLed6");
    const QImage unlit = lamp->grab().toImage();
    QElapsedTimer sent;
    sent.start();
    QVERIFY(device.write("Get_Main_NTC_temp:251\r"));
    QTRY_COMPARE(label(window, "LblMainTemp")->text(), "25.1");
    const qint64 delivered = sent.elapsed();
    QTest::qWait(50);
    const QImage later = lamp->grab().toImage();
    if (sent.elapsed() - delivered < TComLed::HoldMs) // a slow machine may be past the hold
        QVERIFY(later != unlit);
    QTRY_VERIFY(lamp->grab().toImage() == unlit); // and it goes out again
}

// The window's first frame waits for no store: the earlier runs come back
// right after it, and before anything new is recorded.
void tst_FirstRun::shouldReadEarlierRunsBackOnceShown()
{
    PtyDevice device;
    QTemporaryDir stores;
    const auto temp = boardfields::FieldId(boardfields::findByName(u"LblTemp1"));
    const qint64 earlier = QDateTime::currentMSecsSinceEpoch() - 3600'000;
    {
        ReadingHistory history;
        HistoryStore store(HistoryStore::fileFor(stores.path(), device.path()), history, {});
        history.setSink(&store);
        for (qint64 time : {earlier, earlier + 1000}) { // held for a second
            history.beginWrites(time);
            history.readingWritten(temp, 21.5);
            history.endWrites();
        }
        history.interrupt();
        history.setSink(nullptr);
    }
    TFormVeskMonitor window;
    window.ComPort->setPort(device.path());
    window.session().openHistoryStore(stores.path());
    QVERIFY(window.session().history().series(temp).isEmpty()); // not before the window is shown
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(!window.session().history().series(temp).isEmpty());
    QCOMPARE(window.session().history().firstTime(), earlier);
    clickStartStop(window);
    QVERIFY(device.write("LEVEL1: temp:250 humi: 600 Fan on\r"));
    QTRY_COMPARE(label(window, "LblTemp1")->text(), "25");
    const auto now =
        window.session().history().series(temp).valueAt(window.session().history().lastTime());
    QVERIFY(now && now->value == 25 && now->since > earlier);
    const auto before = window.session().history().series(temp).valueAt(earlier + 500);
    QVERIFY(before && before->value == 21.5);
}

// After Stop, a lost device or a silence the readings are dimmed, their text
// kept; the next report brings each back at full strength.
void tst_FirstRun::shouldDimOldReadings_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("stop") << "stop";
    QTest::newRow("silence") << "silence";
    QTest::newRow("deviceLost") << "lost";
}

void tst_FirstRun::shouldDimOldReadings()
{
    QFETCH(QString, cause);
    auto listening = std::make_unique<ListeningMonitor>();
    TFormVeskMonitor &window = listening->window;
    window.boardFreshness()->setSilenceMs(300);
    QCOMPARE(window.boardFreshness()->describe(), "No report received yet.");
    QVERIFY(listening->device.write("LEVEL1: temp:250 humi: 900 Fan on\r"));
    BoardLabel *temperature = label(window, "LblTemp1");
    BoardLabel *humidity = label(window, "LblHumidity1");
    QTRY_COMPARE(temperature->text(), "25");
    QCOMPARE(shownColour(temperature), QColor(0x00FF00));
    QCOMPARE(shownColour(humidity), QColor(0xFF0000));
    QVERIFY(window.boardFreshness()->describe().startsWith("Last report: "));
    const QColor untouched = shownColour(label(window, "LblTemp2")); // no report wrote it

    ModalBoxCloser closer; // the loss box
    if (cause == "stop")
        clickStartStop(window);
    else if (cause == "lost")
        listening->device.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(temperature->isStale(), 5000);
    // Dimmed, yet readable on its ground (4.5:1), on the plain board as on
    // an alarm's ground.
    QVERIFY(contrast::luminance(shownColour(temperature).rgb()) <
            contrast::luminance(0x00FF00));
    for (BoardLabel *stale : {temperature, humidity}) {
        QVERIFY2(contrast::ratio(shownColour(stale).rgb(), stale->ground()) >= 4.5,
                 qPrintable(shownColour(stale).name()));
        stale->setAlarmed(true); // shown with the next frame
        QTRY_VERIFY2(contrast::ratio(shownColour(stale).rgb(), stale->ground()) >= 4.5,
                     qPrintable(shownColour(stale).name()));
        stale->setAlarmed(false);
    }
    QCOMPARE(temperature->text(), "25"); // the text is kept
    QCOMPARE(shownColour(label(window, "LblTemp2")), untouched);
    const QString told = window.boardFreshness()->describe();
    QVERIFY2(told.contains(QRegularExpression(
                 "^No report since \\d\\d:\\d\\d:\\d\\d \\(\\d+ s\\)\\. Dimmed readings are older")),
             qPrintable(told));

    // The next report: what it writes is at full strength again.
    PtyDevice replacement;
    PtyDevice &device = cause == "lost" ? replacement : listening->device;
    if (cause != "silence") {
        if (window.ComPort->Connected())
            clickStartStop(window);
        window.ComPort->setPort(device.path());
        clickStartStop(window);
        QVERIFY(window.ComPort->Connected());
    }
    QVERIFY(device.write("LEVEL1: temp:251 humi: 900 Fan on\r"));
    QTRY_COMPARE(temperature->text(), "25.1");
    QCOMPARE(shownColour(temperature), QColor(0x00FF00));
    QCOMPARE(shownColour(humidity), QColor(0xFF0000));
    QVERIFY(!window.boardFreshness()->describe().contains("Dimmed"));
}

QTEST_MAIN(tst_FirstRun)
#include "tst_FirstRun.moc"

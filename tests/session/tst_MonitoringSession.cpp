// The engine both faces share, driven without a window: real pseudo-terminal
// devices (a scripted one where the cuts of the stream matter is
// tst_SessionStream's), history stores in a temporary folder, a mosquitto
// broker started by the test, and a face of the test's own.
#include "FileContents.h"
#include "SessionTestFace.h"

#include "AlarmText.h"
#include "MemoryStatusBoard.h"
#include "MqttBroker.h"
#include "PtyDevice.h"
#include "TComPort.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace boardfields;
using namespace sessiontest;

namespace
{
// Sends the line until the history holds `value` in level 1's temperature.
bool sendUntilTemp1(TestFace &face, PtyDevice &device, const QByteArray &tenths, double value)
{
    for (int i = 0; i < 100 && face.temp1() != value; ++i) {
        device.write("LEVEL1: temp:" + tenths + " humi: 600 Fan on\r\n");
        QTest::qWait(30);
    }
    return face.temp1() == value;
}

} // namespace

class tst_MonitoringSession : public QObject
{
    Q_OBJECT
private slots:
    void shouldGiveAnotherDeviceItsOwnStoreAndBrokerDevice();
    void shouldWaitForThePortAndTellItsRefusalOnce();
    void shouldHaveEveryOutletTakeAnAlarmBeforeTheFaceHearsOfIt();
    void shouldTellTheBrokerTheDevicesStateApartFromTheMonitors();
    void shouldTellALogThatCannotBeOpenedFromTheEventLoop();
    void shouldTakeAStoreAnotherMonitorKeptOnceItIsFree();
    void shouldEndTheReadingsThroughASilence();
};

// One session, two cabinets one after the other (the window's Settings can
// do that): each keeps its readings in a store of its own and publishes
// under its own name; the earlier runs read back later are the device's own.
void tst_MonitoringSession::shouldGiveAnotherDeviceItsOwnStoreAndBrokerDevice()
{
    QTemporaryDir stores;
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "vesk/#");
    PtyDevice first;
    PtyDevice second;
    QVERIFY(first.isValid() && second.isValid());
    {
        TestFace face;
        face.session.port()->setPort(first.path());
        face.session.openHistoryStore(stores.path());
        face.session.publishTo(MqttTarget::parse(broker.url()));
        face.session.open();
        QVERIFY(sendUntilTemp1(face, first, "231", 23.1));
        face.session.close();
        face.session.port()->setPort(second.path());
        face.session.open();
        QVERIFY(sendUntilTemp1(face, second, "245", 24.5));
        face.session.close();
        QCOMPARE(face.toldOf(MonitoringSession::Topic::Files), 0);
    }
    const QByteArray firstTopic = "vesk/" + MqttReadings::deviceName(first.path()) + "/LblTemp1";
    const QByteArray secondTopic = "vesk/" + MqttReadings::deviceName(second.path()) + "/LblTemp1";
    QVERIFY(firstTopic != secondTopic);
    QTRY_COMPARE(subscriber.last(firstTopic), "23.1");
    QTRY_COMPARE(subscriber.last(secondTopic), "24.5");

    for (const auto &[device, value] : {std::pair{&first, 23.1}, std::pair{&second, 24.5}}) {
        TestFace later;
        later.session.port()->setPort(device->path());
        later.session.openHistoryStore(stores.path());
        QVERIFY(later.session.isRestorePending());
        QVERIFY(later.session.history().series(Temp1).isEmpty());
        later.session.open(); // reads the earlier runs back first
        QVERIFY(!later.session.isRestorePending());
        const FieldSeries &series = later.session.history().series(Temp1);
        QVERIFY(!series.isEmpty());
        int samples = 0;
        for (auto it = series.samples(series.firstTime(), later.session.history().lastTime());
             !it.atEnd(); it.next()) {
            QCOMPARE(it.current().value, value);
            ++samples;
        }
        QVERIFY(samples > 0);
    }
}

// The recorder is started before the cabinet is plugged in: the refusal is
// told once, not once a try, and the port opens as soon as it is there.
void tst_MonitoringSession::shouldWaitForThePortAndTellItsRefusalOnce()
{
    QTemporaryDir dir;
    PtyDevice device;
    const QString link = dir.filePath("cabinet");
    TestFace face;
    int opened = 0;
    QObject::connect(&face.session, &MonitoringSession::opened, [&opened] { ++opened; });
    face.session.port()->setPort(link);
    face.session.openOrWait(20);
    QCOMPARE(face.toldOf(MonitoringSession::Topic::Port), 1);
    QVERIFY(face.told.first().message.contains(link));
    QTest::qWait(300); // many tries
    QCOMPARE(face.toldOf(MonitoringSession::Topic::Port), 1);
    QCOMPARE(opened, 0);

    QVERIFY(QFile::link(device.path(), link));
    QTRY_COMPARE(opened, 1);
    QVERIFY(face.session.isReceiving());
    QVERIFY(sendUntilTemp1(face, device, "199", 19.9));
    QTest::qWait(100); // no try after it opened
    QCOMPARE(opened, 1);
    QCOMPARE(face.toldOf(MonitoringSession::Topic::Port), 1);
}

// When a face hears of a raise, the trends' span, the reading log's row and
// the broker's alarm topic have it already; closing the session afterwards
// is no all-clear.
void tst_MonitoringSession::shouldHaveEveryOutletTakeAnAlarmBeforeTheFaceHearsOfIt()
{
    QTemporaryDir dir;
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "vesk/+/alarm/#");
    PtyDevice device;
    const QString log = dir.filePath("readings.csv");
    QByteArray alarmTopic;
    {
        TestFace face;
        AlarmRules rules;
        rules.delayMs = 200;
        rules.silentOn = false;
        face.session.setAlarmRules(rules);
        face.session.openReadingLog(log);
        face.session.publishTo(MqttTarget::parse(broker.url()));
        alarmTopic = "vesk/" + MqttReadings::deviceName(device.path()) + "/alarm/LblTemp1";
        std::size_t spansWhenTold = 0;
        QObject::connect(&face.session, &MonitoringSession::alarmChanged,
                         [&] { spansWhenTold = face.session.history().alarms().of(Temp1).size(); });
        face.session.port()->setPort(device.path());
        face.session.open();
        for (int i = 0; i < 100 && face.alarms.isEmpty(); ++i) {
            device.write("LEVEL1: temp:351 humi: 600 Fan on\r\n");
            QTest::qWait(30);
        }
        QCOMPARE(face.alarms.size(), 1);
        QCOMPARE(face.alarms.first().rule, int(Temp1));
        QCOMPARE(face.alarms.first().state, AlarmEvent::State::Raised);
        QCOMPARE(spansWhenTold, std::size_t(1));
        QTRY_COMPARE(subscriber.last(alarmTopic), "raised");
        face.session.close();
        QCOMPARE(face.alarms.size(), 1); // a stop ends no band alarm
    }
    QVERIFY2(fileContents(log).contains(",AlarmLblTemp1,raised"), fileContents(log).constData());
    QVERIFY(!fileContents(log).contains("cleared"));
    QTest::qWait(200);
    QCOMPARE(subscriber.last(alarmTopic), "raised");
}

// The monitor stays online while the device goes silent, reports again and
// is lost: its connection and its alarms say so, every alarm is known from
// the start.
void tst_MonitoringSession::shouldTellTheBrokerTheDevicesStateApartFromTheMonitors()
{
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "vesk/#");
    PtyDevice device;
    QVERIFY(device.isValid());
    TestFace face;
    AlarmRules rules;
    rules.silentMs = 300;
    face.session.setAlarmRules(rules);
    face.session.publishTo(MqttTarget::parse(broker.url()));
    face.session.port()->setPort(device.path());
    face.session.open();
    QVERIFY(sendUntilTemp1(face, device, "250", 25.0));
    const QByteArray base = "vesk/" + MqttReadings::deviceName(device.path()) + '/';
    QTRY_COMPARE(subscriber.last(base + "connection"), "connected");
    QTRY_COMPARE(subscriber.last(base + "status"), "online");
    QTRY_COMPARE(subscriber.last(base + "alarm/LblTemp1"), "cleared");
    QTRY_COMPARE(subscriber.last(base + "alarm/DeviceLost"), "cleared");

    QTRY_COMPARE(subscriber.last(base + "alarm/DeviceSilent"), "raised");
    QTRY_COMPARE(subscriber.last(base + "connection"), "disconnected");
    QVERIFY(sendUntilTemp1(face, device, "251", 25.1));
    QTRY_COMPARE(subscriber.last(base + "alarm/DeviceSilent"), "cleared");
    QTRY_COMPARE(subscriber.last(base + "connection"), "connected");

    device.unplug();
    QTRY_COMPARE(subscriber.last(base + "alarm/DeviceLost"), "raised");
    QCOMPARE(subscriber.last(base + "connection"), "disconnected");
    QCOMPARE(subscriber.last(base + "status"), "online");
}

// A log that cannot be opened is told to the face once the event loop is
// back, never inside the call that asked for it; monitoring goes on.
void tst_MonitoringSession::shouldTellALogThatCannotBeOpenedFromTheEventLoop()
{
    TestFace face;
    face.session.openLineLog("/nonexistent/lines.log");
    face.session.openReadingLog("/nonexistent/readings.csv");
    QCOMPARE(face.told.size(), 0);
    QTRY_COMPARE(face.toldOf(MonitoringSession::Topic::Files), 2);
    QVERIFY(face.told.at(0).message.contains("/nonexistent/lines.log"));
    QVERIFY(face.told.at(1).message.contains("/nonexistent/readings.csv"));

    PtyDevice device;
    face.session.port()->setPort(device.path());
    face.session.open();
    QVERIFY(sendUntilTemp1(face, device, "210", 21.0));
}

// A recorder started while a window kept the device's store (and then got
// the port once the window was stopped): the store is taken when the window
// lets it go, and what was recorded meanwhile is written to it.
void tst_MonitoringSession::shouldTakeAStoreAnotherMonitorKeptOnceItIsFree()
{
    QTemporaryDir stores;
    PtyDevice device;
    QVERIFY(device.isValid());
    // The window had the cabinet before, and was stopped: it keeps the store.
    auto window = std::make_unique<TestFace>();
    window->session.port()->setPort(device.path());
    window->session.openHistoryStore(stores.path());
    window->session.open();
    QVERIFY(sendUntilTemp1(*window, device, "221", 22.1));
    window->session.close();

    const QString path = HistoryStore::fileFor(stores.path(), device.path());
    {
        TestFace recorder;
        recorder.session.port()->setPort(device.path());
        recorder.session.openHistoryStore(stores.path());
        recorder.session.open();
        QVERIFY(sendUntilTemp1(recorder, device, "231", 23.1));
        QVERIFY(sendUntilTemp1(recorder, device, "245", 24.5));
        QTRY_COMPARE(recorder.toldOf(MonitoringSession::Topic::Files), 1);
        QVERIFY2(recorder.told.front().message.contains("keeps it") &&
                     recorder.told.front().message.contains("It is taken as soon as it is free"),
                 qPrintable(recorder.told.front().message));

        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.toldOf(MonitoringSession::Topic::Files), 2,
                                  MonitoringSession::StoreRetryMs * 3);
        QCOMPARE(
            recorder.told.back().message,
            QStringLiteral("The history store %1 is free again: what was recorded meanwhile is "
                           "written to it.")
                .arg(path));
        QVERIFY(sendUntilTemp1(recorder, device, "255", 25.5));
        recorder.session.close();
        QTest::qWait(100);
        QCOMPARE(recorder.toldOf(MonitoringSession::Topic::Files), 2);
    }

    // Another run reads back every value, in order, from the store.
    QList<double> stored;
    TestFace later;
    later.session.port()->setPort(device.path());
    later.session.openHistoryStore(stores.path());
    QVERIFY(later.session.restoreHistory());
    const FieldSeries &series = later.session.history().series(Temp1);
    for (auto it = series.samples(0, std::numeric_limits<qint64>::max()); !it.atEnd(); it.next())
        stored << it.current().value;
    QCOMPARE(stored, (QList<double>{22.1, 23.1, 24.5, 25.5}));
}

// A device that stops reporting: its last values are not drawn on through
// the silence; the trends and the store show a gap, as after a Stop.
void tst_MonitoringSession::shouldEndTheReadingsThroughASilence()
{
    PtyDevice device;
    TestFace face;
    face.session.setSilenceMs(200);
    face.session.port()->setPort(device.path());
    face.session.open();
    QVERIFY(sendUntilTemp1(face, device, "231", 23.1));
    const FieldSeries &series = face.session.history().series(Temp1);
    QTRY_VERIFY(!series.isHolding());
    QVERIFY(device.write("LEVEL1: temp:231 humi: 600 Fan on\r\n")); // the same value again
    QTRY_VERIFY(series.isHolding());
    QStringList kept;
    for (auto it = series.samples(0, std::numeric_limits<qint64>::max(), true); !it.atEnd();
         it.next())
        kept << (it.current().isEnd ? QStringLiteral("end") : QString::number(it.current().value));
    QCOMPARE(kept, (QStringList{"23.1", "end", "23.1"}));
    face.session.close();
}

QTEST_GUILESS_MAIN(tst_MonitoringSession)
#include "tst_MonitoringSession.moc"

// The engine both faces share, driven without a window: real pseudo-terminal
// devices (or a scripted one where the cuts of the stream matter), history
// stores in a temporary folder, a mosquitto broker started by the test, and a
// face of the test's own that only keeps what it is told.
#include "FileContents.h"
#include "MonitoringSession.h"

#include "AlarmText.h"
#include "MemoryStatusBoard.h"
#include "MqttBroker.h"
#include "PtyDevice.h"
#include "ScriptedBackend.h"
#include "TComPort.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace boardfields;

namespace
{
const FieldId Temp1 = levelField(LevelQuantity::Temperature, 1);

struct Told {
    QString message;
    MonitoringSession::Topic topic;
};

// What a face lends the session, and what the session says to it.
struct TestFace : ParseErrorSink {
    QString serialLine;
    QString lastLevel;
    LineStore console;
    MemoryStatusBoard board;
    int parseErrors = 0;
    MonitoringSession session;
    QList<Told> told;
    QList<AlarmEvent> alarms;

    explicit TestFace(std::unique_ptr<SerialBackend> backend = createPlatformSerialBackend())
        : session({serialLine, lastLevel, console, board, *this}, std::move(backend))
    {
        QObject::connect(&session, &MonitoringSession::told,
                         [this](const QString &message, MonitoringSession::Topic topic) {
                             told.append({message, topic});
                         });
        QObject::connect(&session, &MonitoringSession::alarmChanged,
                         [this](const AlarmEvent &event) { alarms.append(event); });
    }
    void showParseError(const ParseError &) override { ++parseErrors; }

    int toldOf(MonitoringSession::Topic topic) const
    {
        return int(std::count_if(told.begin(), told.end(),
                                 [topic](const Told &t) { return t.topic == topic; }));
    }
    std::optional<double> temp1() const
    {
        const auto held = session.history().series(Temp1).valueAt(session.history().lastTime());
        return held ? std::optional<double>(held->value) : std::nullopt;
    }
    // Sends the line until the history holds `value` in level 1's temperature.
    bool sendUntilTemp1(PtyDevice &device, const QByteArray &tenths, double value)
    {
        for (int i = 0; i < 100 && temp1() != value; ++i) {
            device.write("LEVEL1: temp:" + tenths + " humi: 600 Fan on\r\n");
            QTest::qWait(30);
        }
        return temp1() == value;
    }
};

// Three reports: in band, out of it, back in it.
const QByteArray ThreeReports = "LEVEL1: temp:231 humi: 600 Fan on\r\n"
                                "LEVEL1: temp:351 humi: 600 Fan on\r\n"
                                "LEVEL1: temp:231 humi: 600 Fan on\r\n";

// `stream` in pieces, one ending after each byte `endsPiece` picks (and one
// at the end).
QList<QByteArray> cut(const QByteArray &stream, const std::function<bool(qsizetype)> &endsPiece)
{
    QList<QByteArray> pieces{QByteArray()};
    for (qsizetype at = 0; at < stream.size(); ++at) {
        pieces.back() += stream[at];
        if (endsPiece(at) && at + 1 < stream.size())
            pieces.append(QByteArray());
    }
    return pieces;
}

// The reading log's rows (field,value) of the fields whose names hold `part`.
QStringList loggedRows(const QString &path, const QString &part)
{
    QStringList rows;
    for (const QByteArray &row : fileContents(path).split('\n')) {
        const QList<QByteArray> columns = row.split(',');
        if (columns.size() == 3 && columns[1].contains(part.toLatin1()))
            rows << QString::fromLatin1(columns[1] + ',' + columns[2]);
    }
    return rows;
}

QStringList keptOf(const FieldSeries &series)
{
    QStringList kept;
    for (auto it = series.samples(0, std::numeric_limits<qint64>::max(), true); !it.atEnd();
         it.next())
        kept << (it.current().isEnd ? QStringLiteral("end") : QString::number(it.current().value));
    return kept;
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
    void shouldRecordTheSameWhereverTheDeliveriesCutTheStream_data();
    void shouldRecordTheSameWhereverTheDeliveriesCutTheStream();
    void shouldTellALossOnceAndKeepTheLinesAroundItApart();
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
        QVERIFY(face.sendUntilTemp1(first, "231", 23.1));
        face.session.close();
        face.session.port()->setPort(second.path());
        face.session.open();
        QVERIFY(face.sendUntilTemp1(second, "245", 24.5));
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
    QVERIFY(face.sendUntilTemp1(device, "199", 19.9));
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
    QVERIFY(face.sendUntilTemp1(device, "250", 25.0));
    const QByteArray base = "vesk/" + MqttReadings::deviceName(device.path()) + '/';
    QTRY_COMPARE(subscriber.last(base + "connection"), "connected");
    QTRY_COMPARE(subscriber.last(base + "status"), "online");
    QTRY_COMPARE(subscriber.last(base + "alarm/LblTemp1"), "cleared");
    QTRY_COMPARE(subscriber.last(base + "alarm/DeviceLost"), "cleared");

    QTRY_COMPARE(subscriber.last(base + "alarm/DeviceSilent"), "raised");
    QTRY_COMPARE(subscriber.last(base + "connection"), "disconnected");
    QVERIFY(face.sendUntilTemp1(device, "251", 25.1));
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
    QVERIFY(face.sendUntilTemp1(device, "210", 21.0));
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
    QVERIFY(window->sendUntilTemp1(device, "221", 22.1));
    window->session.close();

    const QString path = HistoryStore::fileFor(stores.path(), device.path());
    {
        TestFace recorder;
        recorder.session.port()->setPort(device.path());
        recorder.session.openHistoryStore(stores.path());
        recorder.session.open();
        QVERIFY(recorder.sendUntilTemp1(device, "231", 23.1));
        QVERIFY(recorder.sendUntilTemp1(device, "245", 24.5));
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
        QVERIFY(recorder.sendUntilTemp1(device, "255", 25.5));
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
    QVERIFY(face.sendUntilTemp1(device, "231", 23.1));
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

void tst_MonitoringSession::shouldRecordTheSameWhereverTheDeliveriesCutTheStream_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    const QByteArray &stream = ThreeReports;
    QTest::newRow("all at once") << QList<QByteArray>{stream};
    QTest::newRow("a line a delivery")
        << cut(stream, [&](qsizetype at) { return stream[at] == '\n'; });
    QTest::newRow("between CR and LF")
        << cut(stream, [&](qsizetype at) { return stream[at] == '\r'; });
    QTest::newRow("seven bytes a delivery")
        << cut(stream, [](qsizetype at) { return at % 7 == 6; });
    QTest::newRow("a byte a delivery") << cut(stream, [](qsizetype) { return true; });
}

// However the port hands the stream over, every output has the same: the
// board shows what the whole stream says, the history and the reading log
// hold each change once, and an alarm raised and cleared by a reading reaches
// the trends' spans, the log (right after the value that caused it) and the
// user's command.
void tst_MonitoringSession::shouldRecordTheSameWhereverTheDeliveriesCutTheStream()
{
    QFETCH(QList<QByteArray>, pieces);
    QTemporaryDir dir;
    const QString log = dir.filePath("readings.csv");
    const QString commandHeard = dir.filePath("command.txt");
    ScriptedDevice device;
    {
        TestFace face(device.backend());
        AlarmRules rules;
        rules.delayMs = rules.clearMs = 0;
        rules.silentOn = false;
        face.session.setAlarmRules(rules);
        face.session.setAlarmCommand(
            QStringLiteral(R"(printf '%s %s\n' "$VESK_ALARM_FIELD" "$VESK_ALARM_STATE" >> '%1')")
                .arg(commandHeard));
        face.session.openReadingLog(log);
        int deliveries = 0;
        QObject::connect(&face.session, &MonitoringSession::delivered, [&] { ++deliveries; });
        face.session.port()->setPort(QStringLiteral("/dev/ttyScripted0"));
        face.session.open();
        QCOMPARE(device.openedPort(), QStringLiteral("/dev/ttyScripted0"));
        QCOMPARE(device.settings().baudRate, 115200);
        for (const QByteArray &piece : pieces) {
            const int before = deliveries;
            device.send(piece);
            QVERIFY(QTest::qWaitFor([&] { return deliveries > before; }));
        }
        QCOMPARE(deliveries, int(pieces.size())); // each piece a delivery of its own

        QString serialLine, lastLevel;
        LineStore console;
        MemoryStatusBoard whole;
        struct : ParseErrorSink {
            void showParseError(const ParseError &) override {}
        } ignored;
        ReceivePath(serialLine, lastLevel, console, whole, ignored,
                    NumberFormat::fromLocale(QLocale()))
            .receive(QString::fromLatin1(ThreeReports));
        for (const auto &field : whole.fields()) {
            QCOMPARE(face.board.field(field->name())->caption(), field->caption());
            QCOMPARE(face.board.field(field->name())->fontColor(), field->fontColor());
        }

        QCOMPARE(keptOf(face.session.history().series(Temp1)),
                 (QStringList{"23.1", "35.1", "23.1"}));
        QCOMPARE(face.alarms.size(), 2);
        QCOMPARE(face.alarms[0].state, AlarmEvent::State::Raised);
        QCOMPARE(face.alarms[0].rule, int(Temp1));
        QCOMPARE(face.alarms[0].value, 35.1);
        QCOMPARE(face.alarms[1].state, AlarmEvent::State::Cleared);
        QCOMPARE(face.alarms[1].rule, int(Temp1));
        const auto &spans = face.session.history().alarms().of(Temp1);
        QCOMPARE(spans.size(), std::size_t(1));
        QCOMPARE(spans.front().from, face.alarms[0].at);
        QCOMPARE(spans.front().to, face.alarms[1].at);
        QTRY_COMPARE(fileContents(commandHeard), QByteArray("LblTemp1 raised\nLblTemp1 cleared\n"));
        QCOMPARE(face.parseErrors, 0);
        face.session.close();
    }
    QCOMPARE(loggedRows(log, "Temp1"),
             (QStringList{"LblTemp1,23.1", "LblTemp1,35.1", "AlarmLblTemp1,raised", "LblTemp1,23.1",
                          "AlarmLblTemp1,cleared"}));
    QCOMPARE(loggedRows(log, "LblHumidity1").size(), 1); // unchanged after the first
}

// The device goes away in the middle of a line and comes back: the loss is
// told once, before the alarm it raises, however long the port waits for
// the device; the broken line stays apart from what follows the return, and
// the history shows the gap.
void tst_MonitoringSession::shouldTellALossOnceAndKeepTheLinesAroundItApart()
{
    ScriptedDevice device;
    TestFace face(device.backend());
    AlarmRules rules;
    rules.silentOn = false;
    face.session.setAlarmRules(rules);
    QStringList heard;
    QObject::connect(&face.session, &MonitoringSession::lost,
                     [&](const QString &reason) { heard << "lost: " + reason; });
    QObject::connect(&face.session, &MonitoringSession::alarmChanged, [&](const AlarmEvent &event) {
        heard << alarmtext::name(event.rule) +
                     (event.state == AlarmEvent::State::Raised ? " raised" : " cleared");
    });
    const QString lostAlarm = alarmtext::name(AlarmRules::Lost);
    face.session.port()->setPort(QStringLiteral("/dev/ttyScripted0"));
    face.session.open();

    device.send("LEVEL1: temp:231 humi: 600 Fan on\r\nLEVEL1: temp:2");
    device.unplug(QStringLiteral("The device went away."));
    QTRY_COMPARE(heard.size(), 2);
    QCOMPARE(heard, (QStringList{"lost: The device went away.", lostAlarm + " raised"}));
    QVERIFY(!face.session.history().series(Temp1).isHolding());
    QTest::qWait(200); // the port keeps trying to reopen it
    QCOMPARE(heard.size(), 2);
    QVERIFY(face.session.isReceiving());

    device.plugIn();
    device.send("45 humi: 600 Fan on\r\n");
    device.send("LEVEL1: temp:251 humi: 600 Fan on\r\n");
    QTRY_VERIFY(face.temp1() == 25.1);
    QCOMPARE(heard, (QStringList{"lost: The device went away.", lostAlarm + " raised",
                                 lostAlarm + " cleared"}));
    QCOMPARE(keptOf(face.session.history().series(Temp1)), (QStringList{"23.1", "end", "25.1"}));
    QStringList lines;
    for (qsizetype i = 0; i < face.console.size(); ++i)
        lines << face.console.line(i) + (face.console.isCut(i) ? " (cut)" : "");
    QCOMPARE(lines, (QStringList{"LEVEL1: temp:231 humi: 600 Fan on", "LEVEL1: temp:2 (cut)",
                                 "45 humi: 600 Fan on", "LEVEL1: temp:251 humi: 600 Fan on"}));
    face.session.close();
    QVERIFY(!device.isOpen());
}

QTEST_GUILESS_MAIN(tst_MonitoringSession)
#include "tst_MonitoringSession.moc"

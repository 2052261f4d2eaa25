// The session fed by a scripted port, on every system: however the port cuts
// the stream, every output records the same; a device lost in the middle of
// a line is told once and its lines are kept apart.
#include "FileContents.h"
#include "SessionTestFace.h"

#include "AlarmText.h"
#include "ScriptedBackend.h"
#include "TComPort.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace boardfields;
using namespace sessiontest;

namespace
{
// Three reports: in band, out of it, back in it.
const QByteArray ThreeReports = "LEVEL1: temp:231 humi: 600 Fan on\r\n"
                                "LEVEL1: temp:351 humi: 600 Fan on\r\n"
                                "LEVEL1: temp:231 humi: 600 Fan on\r\n";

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

// The command's words, in the shell of each system, and what it wrote.
#ifdef Q_OS_WIN
const QString HearCommand = QStringLiteral(R"(echo %VESK_ALARM_FIELD% %VESK_ALARM_STATE%>> "%1")");
const QByteArray CommandHeard = "LblTemp1 raised\r\nLblTemp1 cleared\r\n";
#else
const QString HearCommand =
    QStringLiteral(R"(printf '%s %s\n' "$VESK_ALARM_FIELD" "$VESK_ALARM_STATE" >> '%1')");
const QByteArray CommandHeard = "LblTemp1 raised\nLblTemp1 cleared\n";
#endif
} // namespace

class tst_SessionStream : public QObject
{
    Q_OBJECT
private slots:
    void shouldRecordTheSameWhereverTheDeliveriesCutTheStream_data();
    void shouldRecordTheSameWhereverTheDeliveriesCutTheStream();
    void shouldTellALossOnceAndKeepTheLinesAroundItApart();
};

void tst_SessionStream::shouldRecordTheSameWhereverTheDeliveriesCutTheStream_data()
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
void tst_SessionStream::shouldRecordTheSameWhereverTheDeliveriesCutTheStream()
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
        face.session.setAlarmCommand(HearCommand.arg(QDir::toNativeSeparators(commandHeard)));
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
        QTRY_COMPARE(fileContents(commandHeard), CommandHeard);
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
void tst_SessionStream::shouldTellALossOnceAndKeepTheLinesAroundItApart()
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

QTEST_GUILESS_MAIN(tst_SessionStream)
#include "tst_SessionStream.moc"

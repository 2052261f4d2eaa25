// Received lines through the receive path into the history: every field kind
// is recorded with its delivery's time, only changes are stored, replays are
// not recorded, and changes (only they) go on to the next listener.
#include "MemoryStatusBoard.h"
#include "ReadingHistory.h"
#include "ReceivePath.h"

#include <QRandomGenerator>
#include <QTest>

namespace
{
// Milliseconds since the epoch. The tests that write into the history directly count from here, so
// their expected times are exact and don't depend on the clock.
constexpr qint64 T0 = 1'700'000'000'000;

// A receive path wired to a board held in memory and to a history, with the struct itself taking
// the parse errors. The initializer of path names the members above it, so they have to stay
// declared before it.
struct Monitor : ParseErrorSink {
    QString serialLine, lastLevel;
    LineStore console;
    MemoryStatusBoard board;
    ReadingHistory history;
    ReceivePath path{serialLine, lastLevel, console, board, *this, NumberFormat{u','}};
    int errors = 0;
    // Without this link, received lines would still reach the board, but the history would stay
    // empty.
    Monitor() { path.setReadingListener(&history); }
    void showParseError(const ParseError &) override { ++errors; }
};

// Records what it is told, one line per call.
struct Recorder : ReadingListener {
    // What was told, in order, so one comparison checks the values, their order and the begin and
    // end around them.
    QStringList calls;
    void beginWrites(qint64) override { calls << QStringLiteral("begin"); }
    void readingWritten(boardfields::FieldId f, double v) override
    {
        calls << QStringLiteral("%1=%2")
                     .arg(QStringView(boardfields::info(f).name).toString())
                     .arg(v);
    }
    void markWritten(boardfields::FieldId f, bool on) override
    {
        calls << QStringLiteral("%1=%2").arg(QStringView(boardfields::info(f).name).toString(),
                                             on ? "ON" : "OFF");
    }
    void textWritten(boardfields::FieldId f, QStringView text) override
    {
        // The quotes tell a text from a reading and keep an empty text visible as ''.
        calls << QStringLiteral("%1='%2'").arg(QStringView(boardfields::info(f).name).toString(),
                                               text);
    }
    void endWrites() override { calls << QStringLiteral("end"); }
};

// An unknown name ends the run at once, so a misspelt name in a table can't turn into a negative
// id used to pick a series.
boardfields::FieldId fieldNamed(const QString &name)
{
    const int id = boardfields::findByName(name);
    if (id < 0)
        qFatal("no field %s", qPrintable(name));
    return boardfields::FieldId(id);
}

// What the series holds at that time, as the tables write it: "-" where no value is held, a text
// as it was kept, anything else as a number. Marks therefore read 1 or 0, and decimals have a
// point whatever the board's number format.
QString shown(const FieldSeries &series, qint64 time)
{
    const auto held = series.valueAt(time);
    if (!held)
        return QStringLiteral("-");
    if (boardfields::info(series.field()).kind == boardfields::Kind::Text)
        return held->text;
    return QString::number(held->value);
}
} // namespace

class tst_ReadingHistory : public QObject
{
    Q_OBJECT
private slots:
    void shouldRecordEveryFieldKind_data();
    void shouldRecordEveryFieldKind();
    void shouldStoreOnlyChanges();
    void shouldPassOnlyChangesOn();
    void shouldNotRecordReplayedLines();
    void shouldEndValuesWhenInterrupted();
    void shouldStayWithinBudget();
    void shouldKeepAStoredYearWithinBudget();
};

// Qt Test runs the slot of the same name without _data once for each of these rows. The device
// sends tenths, so 385 is expected as 38.5.
void tst_ReadingHistory::shouldRecordEveryFieldKind_data()
{
    QTest::addColumn<QString>("text"); // received, lines ended by CR
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    QTest::newRow("main") << "Get_Main_NTC_temp:385\r"
                          << "LblMainTemp"
                          << "38.5";
    QTest::newRow("evmTemperature") << "Evm_temp:235 Humidity: 650\r"
                                    << "LblEvmTemp"
                                    << "23.5";
    QTest::newRow("evmHumidity") << "Evm_temp:235 Humidity: 650\r"
                                 << "LblEvmHumidity"
                                 << "65";
    // A decimal comma in the input is accepted, and the value is still divided by ten: 2,5 is 2.5,
    // which gives 0.25.
    QTest::newRow("evmFraction") << "Evm_temp:2,5 Humidity: 650\r"
                                 << "LblEvmTemp"
                                 << "0.25";
    QTest::newRow("levelTemperature") << "LEVEL3: temp:-15 humi: 620 Fan on\r"
                                      << "LblTemp3"
                                      << "-1.5";
    QTest::newRow("levelHumidity") << "LEVEL3: temp:215 humi: 620 Fan on\r"
                                   << "LblHumidity3"
                                   << "62";
    QTest::newRow("levelFan") << "LEVEL3: temp:215 humi: 620 Fan on\r"
                              << "LblFan3"
                              << "1";
    QTest::newRow("levelFanOff") << "LEVEL5: temp:215 humi: 620 Fan off\r"
                                 << "LblFan5"
                                 << "0";
    // The heater line names no level itself; it belongs to the LEVEL line before it, here level 2.
    QTest::newRow("heater") << "LEVEL2\r        Back_Heat_On\r"
                            << "LblBackHeat2"
                            << "1";
    // A dollar sign marks a hexadecimal number: $1F is 31, in tenths 3.1.
    QTest::newRow("heaterTemperature") << "LEVEL4\r        Get_Back_NTC_temp:$1F\r"
                                       << "LblBackTemp4"
                                       << "3.1";
    // Texts are kept as received. The comma and the quote are there to show that nothing is cut or
    // escaped on the way.
    QTest::newRow("heaterLastRun") << "LEVEL1\r        Back_Heat_Time:00:12,3\"x\r"
                                   << "LblBackHeatTime1"
                                   << "00:12,3\"x";
    QTest::newRow("allLevelsFan") << " All Fan on\r"
                                  << "LblAllFan"
                                  << "1";
    QTest::newRow("harvesting") << " Harvest begain\r"
                                << "LblHarvesting"
                                << "1";
    // Both lines come in one delivery and so carry the same time; the later one decides the value
    // read back.
    QTest::newRow("harvestingStops") << " Harvest begain\r Harvest stop\r"
                                     << "LblHarvesting"
                                     << "0";
    // The humidity can't be read as a number, but the temperature before it in the same line has
    // already been recorded and stays.
    QTest::newRow("valueBeforeFailure") << "LEVEL1: temp:250 humi: 6x0\r"
                                        << "LblTemp1"
                                        << "25";
    QTest::newRow("levelOutsideBoard") << "LEVEL7: temp:250 humi: 600\r"
                                       << "LblTemp1"
                                       << "-";
    // With no CR the line isn't complete, so nothing may be recorded from it yet.
    QTest::newRow("unfinishedLine") << "Get_Main_NTC_temp:385"
                                    << "LblMainTemp"
                                    << "-";
}

void tst_ReadingHistory::shouldRecordEveryFieldKind()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(QString, value);
    Monitor monitor;
    monitor.path.receive(text);
    const FieldSeries &series = monitor.history.series(fieldNamed(field));
    QCOMPARE(shown(series, monitor.history.lastTime()), value);
    // Recorded at the delivery's time, give or take the test's own run.
    if (value != QStringLiteral("-")) {
        QVERIFY(qAbs(series.lastConfirmed() - QDateTime::currentMSecsSinceEpoch()) < 60'000);
        // There was a single delivery, so the field's first sample and the history's latest time
        // must be the same moment.
        QCOMPARE(series.firstTime(), monitor.history.lastTime());
    }
    // No other field of that line's kind got a value it was not given.
    for (int id = 0; id < boardfields::Count; ++id) {
        const auto &other = monitor.history.series(boardfields::FieldId(id));
        // LEVEL and Evm lines may fill several fields, so they are let through. For the others
        // only the expected field may hold anything: "All Fan on" must set LblAllFan and leave the
        // fans of the single levels empty.
        if (!other.isEmpty())
            QVERIFY2(text.contains(u"LEVEL") || text.contains(u"Evm") || id == series.field(),
                     qPrintable(QStringView(boardfields::info(other.field()).name).toString()));
    }
}

// Writes into the history without a receive path, so that each delivery's time can be chosen, even
// one that goes back.
void tst_ReadingHistory::shouldStoreOnlyChanges()
{
    ReadingHistory history;
    const auto temp = fieldNamed("LblTemp2");
    const auto fan = fieldNamed("LblFan2");
    const auto lastRun = fieldNamed("LblBackHeatTime2");
    // Longer than the text a series keeps, so that this text and the one with "y" added look alike
    // in their kept part and differ only beyond it.
    const QString longText = QString(70000, u'x');
    struct Write {
        qint64 time;
        double value;
        bool mark;
        QString text;
    };
    // Each row is one delivery that writes all three fields. The temperature changes at 0, at 2000
    // and in the row of 1500, which counts as 3000, hence 3 samples. The text goes through a, b,
    // the long one, the long one with y, and empty, hence 5.
    const std::vector<Write> writes = {
        {0, 23.5, false, "a"},
        {1000, 23.5, false, "a"},
        {2000, 23.6, true, "b"},
        {3000, 23.6, true, "b"},
        {1500, 23.5, false, longText},
        {5000, 23.5, false, longText},
        {6000, 23.5, false, longText + "y"},
        {7000, 23.5, false, ""},
        {8000, 23.5, false, ""},
    };
    for (const Write &w : writes) {
        history.beginWrites(T0 + w.time);
        history.readingWritten(temp, w.value);
        history.markWritten(fan, w.mark);
        history.textWritten(lastRun, w.text);
        history.endWrites();
    }
    QCOMPARE(history.series(temp).sampleCount(), 3);
    QCOMPARE(history.series(fan).sampleCount(), 3);
    // A change in the 70,001st character counts; an empty text repeated does not.
    QCOMPARE(history.series(lastRun).sampleCount(), 5);
    // A time that goes back counts as the latest so far.
    QCOMPARE(history.series(temp).valueAt(T0 + 3000)->since, T0 + 3000);
    QCOMPARE(history.series(temp).valueAt(T0 + 3000)->value, 23.5);
    QCOMPARE(history.series(temp).valueAt(T0 + 2999)->value, 23.6);
    // The repeat at 1000 only confirmed the value; it still counts as held since the first write.
    QCOMPARE(history.series(temp).valueAt(T0 + 1999)->since, T0);
    QCOMPARE(history.series(temp).lastConfirmed(), T0 + 8000);
    QCOMPARE(history.series(temp).valueAt(T0 + 8000)->value, 23.5);
    QVERIFY(!history.series(temp).valueAt(T0 + 8001)); // not confirmed yet
    QVERIFY(!history.series(temp).valueAt(T0 - 1));
    // Only the start of a long text is given back, though the comparison for changes looks
    // further.
    QCOMPARE(history.series(lastRun).valueAt(T0 + 5000)->text.size(), FieldSeries::TextKept);
    QCOMPARE(history.firstTime(), T0);
    QCOMPARE(history.lastTime(), T0 + 8000);
}

// Begin and end enclose a whole delivery, not a line. The second LEVEL1 line repeats all but the
// humidity, so only 61 is passed on. The heater time in the next delivery still belongs to level
// 1, and its repeat is left out.
void tst_ReadingHistory::shouldPassOnlyChangesOn()
{
    Monitor monitor;
    Recorder recorder;
    monitor.history.setChangeListener(&recorder);
    monitor.path.receive(u"LEVEL1: temp:250 humi: 600 Fan on\rLEVEL1: temp:250 humi: 610 Fan on\r");
    monitor.path.receive(u"        Back_Heat_Time:1\r        Back_Heat_Time:1\r");
    QCOMPARE(recorder.calls,
             (QStringList{"begin", "LblTemp1=25", "LblHumidity1=60", "LblFan1=ON",
                          "LblHumidity1=61", "end", "begin", "LblBackHeatTime1='1'", "end"}));
}

void tst_ReadingHistory::shouldNotRecordReplayedLines()
{
    Monitor monitor;
    // Parsing a line directly, as a replay does, updates the board without telling the history.
    // Only receive records, so the one sample counted below comes from 386.
    monitor.path.parseLine(QStringLiteral("Get_Main_NTC_temp:385"));
    QCOMPARE(monitor.board.field(u"LblMainTemp")->caption(), QStringLiteral("38,5"));
    QVERIFY(monitor.history.series(boardfields::MainTemperature).isEmpty());
    monitor.path.receive(u"Get_Main_NTC_temp:386\r");
    QCOMPARE(monitor.history.series(boardfields::MainTemperature).sampleCount(), 1);
}

// An interruption ends the values at the last time they were confirmed, not at the time of the
// next write.
void tst_ReadingHistory::shouldEndValuesWhenInterrupted()
{
    ReadingHistory history;
    const auto temp = fieldNamed("LblTemp1");
    history.beginWrites(T0);
    history.readingWritten(temp, 25);
    history.beginWrites(T0 + 1000);
    // The same value again adds no sample, but it extends the confirmed time to T0 + 1000, where
    // the interruption then puts the end.
    history.readingWritten(temp, 25);
    history.interrupt();
    history.interrupt(); // twice: nothing more to end
    QVERIFY(!history.series(temp).isHolding());
    QCOMPARE(history.series(temp).valueAt(T0 + 1000)->value, 25.0);
    // After the stop, the same value starts again: the gap is kept.
    history.beginWrites(T0 + 60'000);
    history.readingWritten(temp, 25);
    QCOMPARE(history.series(temp).sampleCount(), 3); // sample, end, sample
    QVERIFY(!history.series(temp).valueAt(T0 + 30'000));
    // Of the 60 seconds asked for, only the first one counts as held. The gap adds nothing, and
    // the new sample at the end of the range has no length yet.
    QCOMPARE(history.series(temp).bandTime(T0, T0 + 60'000).heldMs, 1000);
}

// With no part source set, the history can only stay near its budget by dropping its oldest
// samples. The budget is 2 MiB, and the check below allows 512 KiB on top.
void tst_ReadingHistory::shouldStayWithinBudget()
{
    const std::size_t budget = 2u << 20;
    ReadingHistory history(budget);
    const auto text = fieldNamed("LblBackHeatTime3");
    const auto temp = fieldNamed("LblTemp3");
    const auto fan = fieldNamed("LblFan3");
    qint64 t = T0;
    history.beginWrites(t);
    history.markWritten(fan, true); // once, never dropped: the rest goes on without it
    // A hostile device: a new long text and a new reading every delivery.
    QRandomGenerator random(7);
    // The seed is fixed, so each run writes the same noise.
    QString noise(300, u' ');
    for (int i = 0; i < 40'000; ++i, t += 10) {
        for (QChar &c : noise) // nothing to compress
            c = QChar(random.bounded(256));
        history.beginWrites(t);
        history.textWritten(text, noise);
        // Neighbouring values differ, 999 being followed by 0, so each delivery adds a sample.
        history.readingWritten(temp, i % 1000);
        history.endWrites();
    }
    QVERIFY2(history.bytes() < budget + (512u << 10), qPrintable(QString::number(history.bytes())));
    // The history is told to start where every field is kept, not at the
    // fan's one old sample.
    QVERIFY(history.firstTime() > T0);
    // The later of the two starts counts, as before it one of the fields has already lost samples.
    // The fan is left out because its only sample is still the one at T0.
    QCOMPARE(history.firstTime(),
             std::max(history.series(text).firstTime(), history.series(temp).firstTime()));
    QCOMPARE(history.series(fan).firstTime(), T0);
    // What is kept still reads right.
    QCOMPARE(history.series(temp).valueAt(t - 10)->value, 39'999 % 1000);
    QCOMPARE(history.series(text).valueAt(t - 10)->text, noise.left(FieldSeries::TextKept));
}

// Blocks the store can give back are held as their summaries: a history far
// larger than the budget keeps every sample, none dropped. The store stands
// in as a source that is never asked (nothing is drawn here).
void tst_ReadingHistory::shouldKeepAStoredYearWithinBudget()
{
    // Declared before the history, so it is destroyed after it and the pointer handed over stays
    // valid throughout.
    struct Unasked : PartSource {
        QByteArray load(const Request &) override { return {}; }
    } store;
    const std::size_t budget = 1u << 20;
    ReadingHistory history(budget);
    // This is the difference from the test before: with a source to load from, full blocks can
    // shrink to summaries instead of being dropped.
    history.setPartSource(&store);
    const auto temp = fieldNamed("LblTemp3");
    // Some 1000 blocks, each held in full would take several times the budget.
    const int writes = 1000 * FieldSeries::EntriesPerBlock;
    qint64 t = T0;
    for (int i = 0; i < writes; ++i, t += 1000) {
        history.beginWrites(t);
        // The value alternates so that every write is a change and the sample count must equal the
        // number of writes.
        history.readingWritten(temp, i % 2 ? 20.5 : 20.6);
        history.endWrites();
    }
    // No slack here, unlike the test that drops samples: summaries and the open block together
    // must fit within 1 MiB.
    QVERIFY2(history.bytes() < budget, qPrintable(QString::number(history.bytes())));
    QCOMPARE(history.firstTime(), T0);
    QCOMPARE(history.series(temp).sampleCount(), qint64(writes));
}

QTEST_GUILESS_MAIN(tst_ReadingHistory)
#include "tst_ReadingHistory.moc"

// The history's store on disk: what one run stored comes back in the next,
// with the gap between them; a second monitor is kept out; a damaged store
// gives back what is readable and never crashes; a nearly full disk pauses
// it (a disk that fills: tst_DiskFills); the export writes what the reading
// log wrote. Real SQLite files in a temporary folder.
#include "Exception.h"
#include "HistoryStore.h"
#include "ReadingLog.h"
#include "StoreExport.h"
#include "StoreImport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr qint64 T0 = 1'765'000'000'000;

boardfields::FieldId field(const char *name)
{
    return boardfields::FieldId(boardfields::findByName(QString::fromLatin1(name)));
}
const boardfields::FieldId Temp = field("LblTemp1");
const boardfields::FieldId Fan = field("LblFan1");
const boardfields::FieldId RunTime = field("LblBackHeatTime1");

// One delivery's writes, as the parser makes them.
struct Delivery {
    Delivery(qint64 at, double temperature = std::numeric_limits<double>::quiet_NaN(),
             int fanOn = -1, QString runTime = {})
        : time(at), temp(temperature), fan(fanOn), text(std::move(runTime))
    {
    }
    qint64 time;
    double temp;  // NaN: not written
    int fan;      // -1: not written
    QString text; // null: not written
};

void deliver(ReadingListener &to, const Delivery &delivery)
{
    to.beginWrites(delivery.time);
    if (!std::isnan(delivery.temp))
        to.readingWritten(Temp, delivery.temp);
    if (delivery.fan >= 0)
        to.markWritten(Fan, delivery.fan == 1);
    if (!delivery.text.isNull())
        to.textWritten(RunTime, delivery.text);
    to.endWrites();
}

// "time=value" for each sample stored, and how the value ends.
QStringList samplesOf(const FieldSeries &series)
{
    QStringList list;
    for (auto cursor = series.samples(0, std::numeric_limits<qint64>::max()); !cursor.atEnd();
         cursor.next()) {
        const Sample &sample = cursor.current();
        list << QStringLiteral("%1=%2")
                    .arg(sample.time - T0)
                    .arg(sample.isText ? sample.text.toString() : QString::number(sample.value));
    }
    return list;
}

QString heldAt(const FieldSeries &series, qint64 time)
{
    const auto held = series.valueAt(time);
    return held ? (held->text.isNull() ? QString::number(held->value) : held->text)
                : QStringLiteral("-");
}

// A first run, a stop, a second run whose end the store never heard of (as
// after a kill): each value holds until its last confirmation.
void recordTwoRuns(ReadingHistory &history)
{
    for (const Delivery &delivery :
         {Delivery{T0, 23.5, 1, "00:01"}, Delivery{T0 + 1000, 23.5, 1, "00:01"},
          Delivery{T0 + 2000, 24, 1, "00:02"}, Delivery{T0 + 5000, 24, 1, "00:02"}})
        deliver(history, delivery);
    history.interrupt();
    for (const Delivery &delivery :
         {Delivery{T0 + 10000, 25, 0, "00:02"}, Delivery{T0 + 12000, 25.25, 0, "00:02"},
          Delivery{T0 + 9000, 25.25, 0, "00:02"}, // a clock set back: kept in order
          Delivery{T0 + 14000, 25.25, 0, "x,\"=y"}})
        deliver(history, delivery);
}

int rowsIn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

bool execute(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    const bool done = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}
} // namespace

class tst_HistoryStore : public QObject
{
    Q_OBJECT
private slots:
    void shouldGiveEarlierRunsBack();
    void shouldKeepASecondMonitorOut();
    void shouldKeepWhatIsReadableOfADamagedStore_data();
    void shouldKeepWhatIsReadableOfADamagedStore();
    void shouldPauseWhileTheDiskIsNearlyFull();
    void shouldPackAFieldsSamplesAndDropOldOnes();
    void shouldHoldEarlierRunsAsSummariesAndReadThemWhenAsked();
    void shouldMergeTheSmallPartsOfAFieldThatRarelyChanges();
    void shouldMergeAfterAReopeningAsBefore_data();
    void shouldMergeAfterAReopeningAsBefore();
    void shouldLetMemoryGoOfWhatTheStoreKeeps();
    void shouldExportWhatTheReadingLogWrote();
    void shouldImportALogMergedByTime();
    void shouldImportALongLogInPieces();
    void shouldRefuseToExportWhatIsNoStore_data();
    void shouldRefuseToExportWhatIsNoStore();
    void shouldNameTheStoreOfAPort_data();
    void shouldNameTheStoreOfAPort();
};

void tst_HistoryStore::shouldGiveEarlierRunsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    QStringList before[3];
    {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        recordTwoRuns(history);
        int i = 0;
        for (auto id : {Temp, Fan, RunTime})
            before[i++] = samplesOf(history.series(id));
        history.setSink(nullptr);
    } // gone without a stop: its values were last confirmed at T0 + 14000

    ReadingHistory again;
    QStringList told;
    HistoryStore store(path, again, [&](const QString &text) { told << text; });
    int i = 0;
    for (auto id : {Temp, Fan, RunTime})
        QCOMPARE(samplesOf(again.series(id)), before[i++]);
    QCOMPARE(samplesOf(again.series(Temp)),
             (QStringList{"0=23.5", "2000=24", "10000=25", "12000=25.25"}));
    const FieldSeries &temp = again.series(Temp);
    QCOMPARE(heldAt(temp, T0 + 4000), "24");
    QCOMPARE(heldAt(temp, T0 + 7000), "-"); // stopped between the runs
    QCOMPARE(heldAt(temp, T0 + 13999), "25.25");
    QCOMPARE(heldAt(temp, T0 + 14001), "-"); // not running since
    QCOMPARE(heldAt(again.series(RunTime), T0 + 14000), "x,\"=y");
    QVERIFY(!temp.isHolding());
    QVERIFY(told.isEmpty());
    QCOMPARE(again.lastTime(), T0 + 14000); // new times never go before the stored ones
}

void tst_HistoryStore::shouldKeepASecondMonitorOut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    ReadingHistory first, second;
    HistoryStore store(path, first, {});
    try {
        HistoryStore another(path, second, {});
        QFAIL("a second store opened");
    } catch (const Exception &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("The history store %1 cannot be opened: another monitor (process "
                                "%2) keeps it.\nThe history is kept in memory only.")
                     .arg(path)
                     .arg(::getpid()));
    }
}

void tst_HistoryStore::shouldKeepWhatIsReadableOfADamagedStore_data()
{
    QTest::addColumn<QString>("damage"); // SQL on the temperature's parts, or a file cut
    QTest::addColumn<bool>("fanKept");
    QTest::newRow("garbageInAPart")
        << "UPDATE samples SET data = x'ff80ff80ff80' WHERE field = 1" << true;
    QTest::newRow("countTooHigh") << "UPDATE samples SET count = count + 3 WHERE field = 1" << true;
    QTest::newRow("countNegative") << "UPDATE samples SET count = -5 WHERE field = 1" << true;
    QTest::newRow("unknownPacking") << "UPDATE samples SET packing = 7 WHERE field = 1" << true;
    QTest::newRow("notZstd") << "UPDATE samples SET packing = 1 WHERE field = 1" << true;
    QTest::newRow("hugeTimeStep")
        << "UPDATE samples SET data = x'ffffffffffffffffff7f00' WHERE field = 1" << true;
    // A part dated in the year 3000 would pull every new time forward to its own.
    QTest::newRow("partFromTheFuture")
        << "UPDATE samples SET first_time = 32503680000000, last_time = 32503680000000 "
           "WHERE field = 1"
        << true;
    QTest::newRow("lastTimeNotItsOwn")
        << "UPDATE samples SET last_time = last_time + 1 WHERE field = 1" << true;
    // Parts that claim a summary: one that cannot be so, or sound but its samples garbage
    // (found when a chart reads them back).
    QTest::newRow("summaryThatCannotBe")
        << "UPDATE samples SET held_ms = -5, in_band_ms = 0, low = 1, high = 2, last_number = 1, "
           "last_is_end = 0 WHERE field = 1"
        << true;
    QTest::newRow("summarizedPartGarbage")
        << "UPDATE samples SET held_ms = 0, in_band_ms = 0, low = 20, high = 30, last_number = "
           "25, last_is_end = 1, packing = 1, data = x'ff80' WHERE field = 1"
        << true;
    QTest::newRow("pagesOverwritten") << "overwrite" << false;
    QTest::newRow("fileCutShort") << "truncate" << false;
}

// The temperature's parts are damaged; the fan's are whole.
void tst_HistoryStore::shouldKeepWhatIsReadableOfADamagedStore()
{
    QFETCH(QString, damage);
    QFETCH(bool, fanKept);
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        recordTwoRuns(history);
        history.interrupt();
        history.setSink(nullptr);
    }
    QVERIFY(execute(path, "PRAGMA wal_checkpoint(TRUNCATE)"));
    const QString tempId =
        QString::number(rowsIn(path, "SELECT id FROM fields WHERE name = 'LblTemp1'"));
    QFile file(path);
    if (damage == "overwrite") {
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(file.size() / 2);
        file.write(QByteArray(int(file.size() / 2), '\xA5'));
        file.close();
    } else if (damage == "truncate") {
        QVERIFY(file.resize(file.size() / 2));
    } else {
        QVERIFY(
            execute(path, damage.replace("field = 1", "field = " + tempId).toUtf8().constData()));
    }

    ReadingHistory again;
    QStringList told;
    try {
        HistoryStore store(path, again, [&](const QString &text) { told << text; });
        store.flush();
        samplesOf(again.series(Temp)); // as a chart would read it back
        samplesOf(again.series(Temp));
    } catch (const Exception &error) {
        told << error.message(); // a store that cannot be read at all is told so, once
    }
    QCOMPARE(told.size(), fanKept ? 1 : told.size());
    QVERIFY(told.size() <= 1);
    QVERIFY(again.lastTime() < QDateTime::currentMSecsSinceEpoch() + 3600'000);
    if (fanKept) {
        QVERIFY2(told.front().contains("is damaged: "), qPrintable(told.front()));
        QCOMPARE(samplesOf(again.series(Fan)), (QStringList{"0=1", "10000=0"}));
        QCOMPARE(samplesOf(again.series(RunTime)).size(), 4);
    }
}

void tst_HistoryStore::shouldPauseWhileTheDiskIsNearlyFull()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    ReadingHistory history;
    QStringList told;
    HistoryStore::Options options;
    options.guard = {std::numeric_limits<quint64>::max(), 1};
    HistoryStore store(
        path, history, [&](const QString &text) { told << text; }, options);
    history.setSink(&store);
    deliver(history, {T0, 23.5});
    store.flush();
    deliver(history, {T0 + 1000, 24});
    store.flush();
    QCOMPARE(told.size(), 1);
    QVERIFY(
        told.front().contains(" is paused: the disk holding it has less than 1 GiB or 5 % free"));
    QCOMPARE(rowsIn(path, "SELECT count(*) FROM samples"), 0);
    store.setFreeSpaceGuard({0, 0});
    deliver(history, {T0 + 2000, 24.5});
    store.flush();
    QCOMPARE(rowsIn(path, "SELECT sum(count) FROM samples"), 3); // what came while paused too
    QCOMPARE(told.size(), 2);
    QCOMPARE(told.back(), QStringLiteral("The history store %1 goes on storing: its disk has room "
                                         "again. What came while it was paused is stored too.")
                              .arg(path));
    history.setSink(nullptr);
}

void tst_HistoryStore::shouldPackAFieldsSamplesAndDropOldOnes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 longAgo = now - 3 * 24 * 3600 * 1000LL;
    QStringList stored;
    {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        deliver(history, {longAgo, 10});
        for (int i = 0; i < 5000; ++i) // past a pack's 4096 samples
            deliver(history, {now - 10'000'000 + i * 1000, 20 + i % 7 * 0.5});
        store.flush();
        stored = samplesOf(history.series(Temp));
        history.setSink(nullptr);
    }
    // 5,001 samples: a block of 4,096 packed, the rest raw until a block's worth comes
    QCOMPARE(rowsIn(path, "SELECT count(*) FROM samples WHERE packing = 1"), 1);
    QCOMPARE(rowsIn(path, "SELECT count(*) FROM samples WHERE packing = 0"), 1);
    {
        // The packed part comes back as its summary, its samples read when asked for.
        ReadingHistory all;
        HistoryStore store(path, all, {});
        QCOMPARE(samplesOf(all.series(Temp)), stored);
    }

    ReadingHistory recent;
    HistoryStore::Options options;
    options.keepDays = 1;
    HistoryStore store(path, recent, {}, options);
    QCOMPARE(samplesOf(recent.series(Temp)), stored.mid(1)); // three days ago is gone
}

namespace
{
PlotColumn hull(const std::vector<PlotColumn> &columns, std::size_t c)
{
    PlotColumn all;
    for (std::size_t i = c > 0 ? c - 1 : 0; i <= std::min(c + 1, columns.size() - 1); ++i) {
        if (columns[i].known)
            all.take(columns[i].low, columns[i].high);
    }
    return all;
}

bool within(const PlotColumn &inner, const PlotColumn &outer)
{
    return !inner.known || (outer.known && outer.low <= inner.low && inner.high <= outer.high);
}
} // namespace

// Two runs of a few hours: opened again, they come back as summaries (a
// fraction of the memory) and agree with the history that wrote them:
// every sample, the value at any time, the time in band, the charts.
void tst_HistoryStore::shouldHoldEarlierRunsAsSummariesAndReadThemWhenAsked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    ReadingHistory written;
    quint32 seed = 7;
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(range));
    };
    qint64 time = T0;
    {
        HistoryStore store(path, written, {});
        written.setSink(&store);
        double temp = 22;
        for (int run = 0; run < 2; ++run) {
            for (int i = 0; i < 40'000; ++i, time += 1000) {
                temp = std::clamp(temp + 0.1 * (next(3) - 1), 15.0, 35.0);
                deliver(written, {time, temp, next(60) == 0 ? next(2) : -1, {}});
            }
            if (run == 0)
                written.interrupt();
            time += 3600'000;
        }
        store.flush();
        written.setSink(nullptr);
    }
    QVERIFY(rowsIn(path, "SELECT count(*) FROM samples WHERE held_ms IS NOT NULL") >= 3);

    ReadingHistory again;
    HistoryStore store(path, again, {});
    QVERIFY2(again.bytes() < written.bytes() / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(again.bytes()).arg(written.bytes())));
    const qint64 last = written.lastTime();
    QCOMPARE(again.firstTime(), written.firstTime());
    for (boardfields::FieldId id : {Temp, Fan}) {
        const FieldSeries &want = written.series(id);
        const FieldSeries &got = again.series(id);
        QCOMPARE(samplesOf(got), samplesOf(want));
        for (int probe = 0; probe < 500; ++probe) {
            const qint64 at = T0 + next(int(last - T0));
            QCOMPARE(heldAt(got, at), heldAt(want, at));
        }
        for (const auto &[from, to] : {std::pair{T0, last}, std::pair{T0 + 5'000'000, last},
                                       std::pair{T0 + 777'777, T0 + 14'000'000}}) {
            QCOMPARE(got.bandTime(from, to).heldMs, want.bandTime(from, to).heldMs);
            QCOMPARE(got.bandTime(from, to).inBandMs, want.bandTime(from, to).inBandMs);
        }
        // All of it, and an hour: drawn alike, give or take a column.
        for (const auto &[from, to, count] :
             {std::tuple{T0, last, 700}, std::tuple{T0 + 3'000'000, T0 + 6'600'000, 900}}) {
            std::vector<PlotColumn> gotColumns;
            bool whole = false; // blocks are read back a few at a time, as a chart draws
            for (int frames = 0; !whole && frames < 100; ++frames)
                gotColumns = got.plot(from, to, count, &whole);
            QVERIFY(whole);
            const auto wantColumns = want.plot(from, to, count);
            for (std::size_t c = 0; c < gotColumns.size(); ++c) {
                QVERIFY2(within(wantColumns[c], hull(gotColumns, c)),
                         qPrintable(QString::number(c)));
                QVERIFY2(within(gotColumns[c], hull(wantColumns, c)),
                         qPrintable(QString::number(c)));
            }
        }
    }
}

// One change a commit for hours: the field's parts are merged as they come,
// so opening reads a few parts, not one per change.
void tst_HistoryStore::shouldMergeTheSmallPartsOfAFieldThatRarelyChanges()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    QStringList written;
    {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        for (int i = 0; i < 1000; ++i) {
            deliver(history, {T0 + i * 60'000LL, -1, i % 2});
            store.flush();
        }
        written = samplesOf(history.series(Fan));
        history.setSink(nullptr);
    }
    QCOMPARE(written.size(), 1000);
    QVERIFY(rowsIn(path, "SELECT count(*) FROM samples") <= 64);
    ReadingHistory again;
    HistoryStore store(path, again, {});
    QCOMPARE(samplesOf(again.series(Fan)), written);
}

void tst_HistoryStore::shouldMergeAfterAReopeningAsBefore_data()
{
    QTest::addColumn<bool>("temperatureHasMany"); // else the fan has
    QTest::newRow("temperature with many parts") << true;
    QTest::newRow("fan with many parts") << false;
}

// Each field's count of small parts is read back at opening, so merging
// goes on where it stopped: one field's count must not become another's.
void tst_HistoryStore::shouldMergeAfterAReopeningAsBefore()
{
    QFETCH(bool, temperatureHasMany);
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    qint64 time = T0;
    const auto change = [&](ReadingHistory &history, bool many, int i) {
        time += 1000;
        if (many == temperatureHasMany)
            deliver(history, {time, 20.0 + i % 2});
        else
            deliver(history, {time, std::numeric_limits<double>::quiet_NaN(), i % 2});
    };
    const QString name = temperatureHasMany ? "LblTemp1" : "LblFan1";
    const auto smallPartsOfMany = [&] {
        return rowsIn(path, qPrintable("SELECT count(*) FROM samples WHERE held_ms IS NULL AND "
                                       "packing = 0 AND field = (SELECT id FROM fields WHERE "
                                       "name = '" +
                                       name + "')"));
    };
    {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        for (int i = 0; i < 60; ++i) {
            change(history, true, i);
            store.flush();
        }
        change(history, false, 1);
        store.flush();
        history.setSink(nullptr);
    }
    QCOMPARE(smallPartsOfMany(), 60);
    ReadingHistory again;
    HistoryStore store(path, again, {});
    again.setSink(&store);
    for (int i = 0; i < 6; ++i) {
        change(again, true, i);
        store.flush();
    }
    again.setSink(nullptr);
    QVERIFY2(smallPartsOfMany() < 64, qPrintable(QString::number(smallPartsOfMany())));
}

// A store lets the history keep its memory budget without forgetting: old
// blocks keep their summaries and are read back whole, even where a flood
// put many samples in one millisecond across a block's edge.
void tst_HistoryStore::shouldLetMemoryGoOfWhatTheStoreKeeps()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    constexpr std::size_t Budget = 300 << 10;
    ReadingHistory history(Budget);
    HistoryStore store(path, history, {});
    history.setSink(&store);
    QStringList written;
    for (int i = 0; i < 60'000; ++i) {
        const qint64 time = T0 + i / 7; // seven deliveries a millisecond
        const double temp = 20 + (i % 101) / 10.0;
        deliver(history, {time, temp});
        written << QStringLiteral("%1=%2").arg(time - T0).arg(temp);
        if (i % 10'000 == 0)
            store.flush();
    }
    store.flush();
    QVERIFY2(history.bytes() < Budget + (Budget >> 2),
             qPrintable(QString::number(history.bytes())));
    QCOMPARE(history.firstTime(), T0);
    QCOMPARE(samplesOf(history.series(Temp)), written);
    QCOMPARE(heldAt(history.series(Temp), T0 + 3), QStringLiteral("22.7"));
    history.setSink(nullptr);
}

// The reading log and the export of the store written from the same
// deliveries are the same file.
void tst_HistoryStore::shouldExportWhatTheReadingLogWrote()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    const QString logPath = dir.filePath("readings.csv");
    {
        ReadingHistory history;
        ReadingLog log(logPath, {});
        HistoryStore store(path, history, {});
        history.setChangeListener(&log);
        history.setSink(&store);
        recordTwoRuns(history);
        history.interrupt();
        history.setSink(nullptr);
        history.setChangeListener(nullptr);
    }
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QByteArray exported;
    const int damaged = storeexport::write(path, std::numeric_limits<qint64>::min(),
                                           std::numeric_limits<qint64>::max(),
                                           [&](const QByteArray &rows) { exported += rows; });
    QCOMPARE(damaged, 0);
    QCOMPARE(exported, logFile.readAll());

    QByteArray since;
    storeexport::write(path, T0 + 2000, T0 + 10000, [&](const QByteArray &rows) { since += rows; });
    // The header; at T0 + 2000 the temperature and the text; at T0 + 10000,
    // the first values after the stop, all three.
    QCOMPARE(since.count('\n'), 1 + 2 + 3);
}

// A log read into an empty store exports as the same file; read again, it
// adds nothing; read into a store holding other times, it is merged by time.
void tst_HistoryStore::shouldImportALogMergedByTime()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("readings.csv");
    {
        ReadingHistory history;
        ReadingLog log(logPath, {});
        history.setChangeListener(&log);
        recordTwoRuns(history);
        history.setChangeListener(nullptr);
    }
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    const auto exportOf = [](const QString &store) {
        QByteArray rows;
        storeexport::write(store, std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max(),
                           [&](const QByteArray &piece) { rows += piece; });
        return rows;
    };

    const QString empty = dir.filePath("empty.sqlite");
    storeimport::Result result = storeimport::importLog(empty, logPath);
    QCOMPARE(result.added, qint64(logged.count('\n') - 1));
    QCOMPARE(exportOf(empty), logged);
    result = storeimport::importLog(empty, logPath);
    QCOMPARE(result.added, qint64(0));
    QCOMPARE(result.alreadyStored, qint64(logged.count('\n') - 1));
    QCOMPARE(exportOf(empty), logged);

    // Two logs put together: the rows of the second are the first's again.
    const QString doubledPath = dir.filePath("doubled.csv");
    QFile doubled(doubledPath);
    QVERIFY(doubled.open(QIODevice::WriteOnly));
    doubled.write(logged + logged.mid(logged.indexOf('\n') + 1));
    doubled.close();
    const QString fresh = dir.filePath("fresh.sqlite");
    result = storeimport::importLog(fresh, doubledPath);
    QCOMPARE(result.added, qint64(logged.count('\n') - 1));
    QCOMPARE(result.alreadyStored, result.added);
    QCOMPARE(exportOf(fresh), logged);

    // A flood turns a fan on, off and on again within a millisecond: three rows.
    const QString flickerPath = dir.filePath("flicker.csv");
    QFile flicker(flickerPath);
    QVERIFY(flicker.open(QIODevice::WriteOnly));
    const QByteArray flickered = logged.left(logged.indexOf('\n') + 1) +
                                 "2026-12-15T22:07:58.995+00:00,LblFan1,ON\n"
                                 "2026-12-15T22:07:58.995+00:00,LblFan1,OFF\n"
                                 "2026-12-15T22:07:58.995+00:00,LblFan1,ON\n";
    flicker.write(flickered);
    flicker.close();
    const QString flickerStore = dir.filePath("flicker.sqlite");
    QCOMPARE(storeimport::importLog(flickerStore, flickerPath).added, qint64(3));
    QCOMPARE(storeimport::importLog(flickerStore, flickerPath).alreadyStored, qint64(3));
    const QList<QByteArray> flickerRows = exportOf(flickerStore).split('\n');
    QCOMPARE(flickerRows.size(), 5); // the header, three rows, the last line end
    for (int i = 0; i < 3; ++i) // times in the local zone: only their order and values compared
        QVERIFY(flickerRows[i + 1].endsWith(i == 1 ? ",LblFan1,OFF" : ",LblFan1,ON"));

    // A store with readings between the log's: each field merged in time order.
    const QString other = dir.filePath("other.sqlite");
    {
        ReadingHistory history;
        HistoryStore store(other, history, {});
        history.setSink(&store);
        deliver(history, {T0 + 6000, 30, -1, {}});
        history.interrupt();
        history.setSink(nullptr);
    }
    result = storeimport::importLog(other, logPath);
    QCOMPARE(result.alreadyStored, qint64(0));
    {
        ReadingHistory merged;
        HistoryStore store(other, merged, {});
        QCOMPARE(samplesOf(merged.series(Temp)),
                 (QStringList{"0=23.5", "2000=24", "6000=30", "10000=25", "12000=25.25"}));
    }

    // Refused while a monitor keeps the store.
    ReadingHistory running;
    HistoryStore store(other, running, {});
    try {
        storeimport::importLog(other, logPath);
        QFAIL("imported into a store in use");
    } catch (const Exception &error) {
        QVERIFY(error.message().contains("another monitor"));
        QVERIFY2(!error.message().contains("memory"), qPrintable(error.message())); // no monitor
    }
}

// A log longer than what is merged at a time: every row once, in order,
// and nothing added the second time.
void tst_HistoryStore::shouldImportALongLogInPieces()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("readings.csv");
    constexpr int Rows = 600'000;
    {
        ReadingHistory history;
        ReadingLog log(logPath, {});
        history.setChangeListener(&log);
        for (int i = 0; i < Rows / 2; ++i)
            deliver(history, {T0 + i * 1000LL, 20 + i % 50 / 10.0, i % 2});
        history.setChangeListener(nullptr);
    }
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    QCOMPARE(logged.count('\n'), Rows + 1); // more rows than are merged at a time
    const QString store = dir.filePath("device.sqlite");
    storeimport::Result result = storeimport::importLog(store, logPath);
    QCOMPARE(result.added, qint64(logged.count('\n') - 1));
    result = storeimport::importLog(store, logPath);
    QCOMPARE(result.added, qint64(0));
    QByteArray exported;
    storeexport::write(store, std::numeric_limits<qint64>::min(),
                       std::numeric_limits<qint64>::max(),
                       [&](const QByteArray &piece) { exported += piece; });
    QVERIFY(exported == logged);
}

void tst_HistoryStore::shouldRefuseToExportWhatIsNoStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "No such file";
    QTest::newRow("folder") << "folder"
                            << "it is not a file";
    QTest::newRow("fifo") << "fifo"
                          << "it is not a file"; // opening one would wait for a writer
    QTest::newRow("notSqlite") << "text"
                               << "not a database";
}

void tst_HistoryStore::shouldRefuseToExportWhatIsNoStore()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("device.sqlite");
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    if (kind == "text") {
        QFile text(path);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray(8192, 'x'));
    }
    try {
        storeexport::write(path, 0, std::numeric_limits<qint64>::max(), [](const QByteArray &) {});
        QFAIL("exported");
    } catch (const Exception &error) {
        QVERIFY2(error.message().startsWith("The history store " + path + " cannot be opened: ") &&
                     error.message().contains(reason),
                 qPrintable(error.message()));
    }
}

void tst_HistoryStore::shouldNameTheStoreOfAPort_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("file");
    QTest::newRow("bareName") << "ttyACM0"
                              << "/s/ttyACM0.sqlite";
    QTest::newRow("devicePath") << "/dev/ttyACM0"
                                << "/s/ttyACM0.sqlite";
    QTest::newRow("stableName") << "/dev/serial/by-id/usb-Brenmark_VESK_0042-if00"
                                << "/s/serial_by-id_usb-Brenmark_VESK_0042-if00.sqlite";
    QTest::newRow("elsewhere") << "/tmp/vesk sim"
                               << "/s/_tmp_vesk_sim.sqlite";
    QTest::newRow("noWayOut") << "/dev/../../etc/x"
                              << "/s/_.._.._etc_x.sqlite";
    QTest::newRow("hidden") << ".x"
                            << "/s/_.x.sqlite";
}

void tst_HistoryStore::shouldNameTheStoreOfAPort()
{
    QFETCH(QString, port);
    QFETCH(QString, file);
    QCOMPARE(HistoryStore::fileFor("/s", port), file);
}

QTEST_GUILESS_MAIN(tst_HistoryStore)
#include "tst_HistoryStore.moc"

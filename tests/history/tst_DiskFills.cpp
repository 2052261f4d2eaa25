// A disk that fills in an instant under the history store and both logs, as
// a recorder has them (the history feeding its store, the reading log and
// the line log getting each delivery): each pauses, says so once, keeps what
// comes in memory, and goes on by itself once the room is back, saying so
// once; nothing recorded meanwhile is lost. A real tmpfs filled by a file of
// the test's own (root only), and a file size limit (any user).
#include "DiskFaults.h"
#include "HistoryStore.h"
#include "LineLog.h"
#include "ReadingLog.h"
#include "StoreExport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
constexpr qint64 T0 = 1'765'000'000'000;
// The readings of a delivery: each level's temperature and humidity.
QList<boardfields::FieldId> readingFields()
{
    QList<boardfields::FieldId> fields;
    for (int level = 1; level <= 5; ++level) {
        fields << boardfields::levelField(boardfields::LevelQuantity::Temperature, level)
               << boardfields::levelField(boardfields::LevelQuantity::Humidity, level);
    }
    return fields;
}
const QList<boardfields::FieldId> Fields = readingFields();

double valueOf(int delivery)
{
    return 20 + delivery * 0.1;
}

// A file that takes all the room a disk has left but `leave` bytes: one
// fallocate for the most of it, then writes until the disk says it is full.
class Filler
{
public:
    explicit Filler(QString path) : m_path(std::move(path)) {}
    ~Filler() { free(); }
    Filler(const Filler &) = delete;
    Filler &operator=(const Filler &) = delete;

    // False when the disk could not be filled as asked.
    bool fill(qint64 leave)
    {
        const QByteArray name = QFile::encodeName(m_path);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        struct statvfs disk {};
        bool done = ::fstatvfs(fd, &disk) == 0;
        const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
        if (done && free > leave)
            done = ::posix_fallocate(fd, 0, free - leave) == 0;
        if (done && leave == 0) {
            const QByteArray block(4096, 'f');
            ssize_t n = 0;
            while ((n = ::write(fd, block.constData(), size_t(block.size()))) > 0) {
            }
            done = n < 0 && errno == ENOSPC;
        }
        ::close(fd);
        return done;
    }
    void free() { QFile::remove(m_path); }

private:
    QString m_path;
};

// What the writers told, from their threads.
class Told
{
public:
    std::function<void(const QString &)> handler()
    {
        return [this](const QString &text) {
            std::lock_guard lock(m_mutex);
            m_texts << text;
        };
    }
    QStringList texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    // How many of them start with `writer` and hold `what`.
    int count(const QString &writer, const QString &what) const
    {
        int n = 0;
        for (const QString &text : texts())
            n += text.startsWith(writer) && text.contains(what) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_texts;
};

const QString WentOn = QStringLiteral(": its disk has room again.");
const QStringList Writers{QStringLiteral("The history store "), QStringLiteral("The line log "),
                          QStringLiteral("The reading log ")};

// The three writers in one folder, fed as the session feeds them.
struct Recorder {
    explicit Recorder(const QString &folder, Told &told)
        : lineLog(folder + "/lines.log", told.handler()),
          readingLog(folder + "/readings.csv", told.handler())
    {
        lineLog.setFreeSpaceGuard({0, 0}); // the disk is written until it is full
        readingLog.setFreeSpaceGuard({0, 0});
        HistoryStore::Options options;
        options.guard = {0, 0};
        store = std::make_unique<HistoryStore>(folder + "/device.sqlite", history, told.handler(),
                                               options);
        history.setSink(store.get());
    }
    ~Recorder() { history.setSink(nullptr); }

    // Delivery `i`: ten readings that changed (a row of about 45 bytes each
    // in the reading log), and 40 lines of the report in the line log.
    void deliver(int i)
    {
        const qint64 time = T0 + i * 100;
        for (ReadingListener *listener : {static_cast<ReadingListener *>(&history),
                                          static_cast<ReadingListener *>(&readingLog)}) {
            listener->beginWrites(time);
            for (boardfields::FieldId field : Fields)
                listener->readingWritten(field, valueOf(i));
            listener->endWrites();
        }
        lineLog.beginDelivery(time);
        for (int line = 0; line < 40; ++line)
            lineLog.append(QStringLiteral("LEVEL1: temp:%1 humi: 600 n%2").arg(i).arg(line));
        lineLog.endDelivery();
    }
    void flush()
    {
        lineLog.flush();
        readingLog.flush();
        store->flush();
    }

    ReadingHistory history;
    LineLog lineLog;
    ReadingLog readingLog;
    std::unique_ptr<HistoryStore> store;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 storedSince(const QString &path, qint64 time)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM samples WHERE last_time >= ?", -1, &statement,
                       nullptr);
    sqlite3_bind_int64(statement, 1, time);
    const qint64 rows =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}
} // namespace

class tst_DiskFills : public QObject
{
    Q_OBJECT
private slots:
    void shouldPauseAndGoOnWhenTheRoomIsBack_data();
    void shouldPauseAndGoOnWhenTheRoomIsBack();
};

void tst_DiskFills::shouldPauseAndGoOnWhenTheRoomIsBack_data()
{
    QTest::addColumn<QString>("how");        // fill (the tmpfs) or sizeLimit
    QTest::addColumn<bool>("beforeMade");    // the writers are made on the full disk
    QTest::addColumn<qint64>("leave");       // bytes the filler leaves
    QTest::addColumn<QString>("storeReason"); // in words, never SQLite's "disk I/O error"
    QTest::addColumn<QString>("logReason");
    const QString full = QStringLiteral("the disk is full");
    const QString logFull = QStringLiteral("the disk holding it is full");
    const QString limit = QStringLiteral("the file size limit was reached");
    QTest::newRow("before the store is made") << "fill" << true << 0LL << full << logFull;
    // The next commit's first journal write fails; an open transaction is
    // rolled back with it.
    QTest::newRow("no room left for a commit") << "fill" << false << 0LL << full << logFull;
    // A commit takes several pages: the journal write is cut partway.
    QTest::newRow("room for part of a commit")
        << "fill" << false << 8 * 1024LL << full << logFull;
    QTest::newRow("file size limit at creation") << "sizeLimit" << true << 0LL << limit << limit;
    QTest::newRow("file size limit while writing")
        << "sizeLimit" << false << 0LL << limit << limit;
}

// Filled within 100 ms, freed after 3 s, while deliveries go on every 100 ms.
void tst_DiskFills::shouldPauseAndGoOnWhenTheRoomIsBack()
{
    QFETCH(QString, how);
    QFETCH(bool, beforeMade);
    QFETCH(qint64, leave);
    QFETCH(QString, storeReason);
    QFETCH(QString, logReason);
    TinyDisk disk(8 * 1024); // past the journal's 4 MiB, so only the filler fills it
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    Filler filler(disk.filePath("filler"));
    std::unique_ptr<FileSizeLimit> limit;
    const auto fill = [&] {
        QElapsedTimer took;
        took.start();
        if (how == "sizeLimit") {
            // A few rows past the smallest file, the reading log (none yet
            // when they are made on it): the others are past it already.
            const qint64 smallest = QFileInfo(disk.filePath("readings.csv")).size();
            limit = std::make_unique<FileSizeLimit>(rlim_t(smallest + 256));
            QVERIFY(limit->isSet());
        } else {
            QVERIFY(filler.fill(leave));
        }
        QVERIFY2(took.elapsed() < 100, qPrintable(QString::number(took.elapsed())));
    };
    const auto makeRoom = [&] {
        filler.free();
        if (limit)
            limit->lift();
    };

    Told told;
    if (beforeMade) {
        fill();
        if (QTest::currentTestFailed())
            return;
    }
    int delivery = 0;
    qint64 roomBackAt = 0;
    {
        Recorder recorder(disk.path(), told);
        if (!beforeMade) {
            for (; delivery < 5; ++delivery)
                recorder.deliver(delivery);
            recorder.flush();
            QCOMPARE(told.texts(), QStringList());
            fill();
            if (QTest::currentTestFailed())
                return;
        }
        QElapsedTimer full;
        full.start();
        while (full.elapsed() < 3000) {
            recorder.deliver(delivery++);
            QTest::qWait(100);
        }
        for (const QString &writer : Writers)
            QTRY_VERIFY2_WITH_TIMEOUT(told.count(writer, " is paused: ") == 1,
                                      qPrintable(told.texts().join('|')), 5000);
        makeRoom();
        roomBackAt = T0 + delivery * 100;
        const auto wentOn = [&] {
            for (const QString &writer : Writers) {
                if (told.count(writer, WentOn) == 0)
                    return false;
            }
            return true;
        };
        for (int i = 0; i < 150 && !wentOn(); ++i) {
            recorder.deliver(delivery++);
            QTest::qWait(100);
        }
        recorder.deliver(delivery++);
        recorder.flush();
    }
    const QString path = disk.filePath("device.sqlite");
    QCOMPARE(told.texts().size(), 6);
    QCOMPARE(told.texts().filter(" is paused: ").size(), 3);
    QCOMPARE(told.texts().filter(WentOn).size(), 3);
    QCOMPARE(told.count(Writers[0], QStringLiteral(" is paused: %1. ").arg(storeReason)), 1);
    QCOMPARE(told.count(Writers[1], QStringLiteral(" is paused: %1. ").arg(logReason)), 1);
    QCOMPARE(told.count(Writers[2], QStringLiteral(" is paused: %1. ").arg(logReason)), 1);
    // Nothing was dropped: what the pause kept is in, said as such.
    QCOMPARE(told.texts().filter(" while it was paused is stored too.").size(), 1);
    QCOMPARE(told.texts().filter(" while it was paused are in it.").size(), 2);

    // The store: written after the room came back, and every reading in it.
    QVERIFY(storedSince(path, roomBackAt) > 0);
    QStringList stored;
    QCOMPARE(storeexport::readInOrder(path, 0, std::numeric_limits<qint64>::max(),
                                      [&](const storeexport::StoredSample &sample) {
                                          if (sample.entry.kind == SamplePack::Kind::Number)
                                              stored << QStringLiteral("%1 %2=%3")
                                                            .arg(sample.entry.time - T0)
                                                            .arg(sample.field)
                                                            .arg(sample.entry.value);
                                      }),
             0);
    QStringList delivered;
    for (int i = 0; i < delivery; ++i) {
        for (boardfields::FieldId field : Fields)
            delivered << QStringLiteral("%1 %2=%3").arg(i * 100).arg(field).arg(valueOf(i));
    }
    stored.sort(); // across fields, one time's samples come in the store's order
    delivered.sort();
    QCOMPARE(stored, delivered);

    // The logs: every row once, in order, whole.
    const QList<QByteArray> readings = contents(disk.filePath("readings.csv")).split('\n');
    QCOMPARE(readings.size(), delivery * Fields.size() + 2); // the header, rows, after the last
    QCOMPARE(readings.front(), QByteArray("time,field,value"));
    for (int i = 0; i < delivery * Fields.size(); ++i) {
        const QString row = QStringLiteral(",%1,%2")
                                .arg(QStringView(boardfields::info(Fields[i % Fields.size()]).name))
                                .arg(valueOf(int(i / Fields.size())));
        QVERIFY2(readings[i + 1].endsWith(row.toLatin1()), readings[i + 1].constData());
    }
    QVERIFY(readings.back().isEmpty());
    const QList<QByteArray> lines = contents(disk.filePath("lines.log")).split('\n');
    QCOMPARE(lines.size(), delivery * 40 + 1);
    for (int i = 0; i < delivery * 40; ++i) {
        const QByteArray line = "\tLEVEL1: temp:" + QByteArray::number(i / 40) +
                                " humi: 600 n" + QByteArray::number(i % 40);
        QVERIFY2(lines[i].endsWith(line), lines[i].constData());
    }
}

QTEST_GUILESS_MAIN(tst_DiskFills)
#include "tst_DiskFills.moc"

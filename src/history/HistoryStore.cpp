#include "HistoryStore.h"

#include "PortNames.h"

#include "PartSummary.h"

#include "Exception.h"
#include "OwnFile.h"
#include "ReadingCsvReader.h"
#include "SqliteStatement.h"
#include "SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
constexpr int EntriesPerPack = 4096; // a compacted pack, as a block in memory
constexpr qint64 DayMs = 24 * 3600 * 1000LL;
constexpr qsizetype PendingLimit = 32 << 20;
constexpr int RawPartsKept = 64; // per field, before they are merged
// What a write of the store may need at once: a few pages with their
// journal frames. Less room than this left is no room.
constexpr quint64 StorePageRoom = 64 * 1024;

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString errorOf(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Whether a file of the store (the database, its journal) has come to the
// process's file size limit: the kernel wrote what fitted below it.
bool atFileSizeLimit(const QString &path)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    for (const char *suffix : {"", "-wal", "-journal"}) {
        struct stat status {
        };
        const QByteArray name = QFile::encodeName(path) + suffix;
        if (::stat(name.constData(), &status) == 0 &&
            rlim_t(status.st_size) + StorePageRoom >= limit.rlim_cur)
            return true;
    }
    return false;
}

// Whether the disk holding the store has no room left to speak of.
bool diskFull(const QString &path)
{
    struct statvfs disk {
    };
    return ::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &disk) == 0 &&
           quint64(disk.f_bavail) * disk.f_frsize < StorePageRoom;
}

// Why a write failed, in words: SQLite says "disk I/O error" for the file
// size limit and "database or disk is full" for a full disk, and the
// system's error behind them is often gone by the time SQLite keeps it, so
// the limit and the disk are looked at too. Read before anything else is
// run on the connection.
QString writeFailureOf(sqlite3 *db, const QString &path)
{
    if (!db)
        return errorOf(db);
    const int code = sqlite3_extended_errcode(db) & 0xff;
    const int system = sqlite3_system_errno(db);
    const bool ioError = code == SQLITE_IOERR || code == SQLITE_FULL;
    if (system == EFBIG || (ioError && atFileSizeLimit(path)))
        return QStringLiteral("the file size limit was reached");
    if (system == ENOSPC || code == SQLITE_FULL || (ioError && diskFull(path)))
        return QStringLiteral("the disk is full");
    return errorOf(db);
}

// The board field a stored name stands for, or -1.
int fieldNamed(const QString &name)
{
    for (int id = 0; id < boardfields::Count; ++id) {
        if (QStringView(boardfields::info(boardfields::FieldId(id)).name) == name)
            return id;
    }
    return -1;
}

// A compacted part, with the summary a chart reads instead of its samples.
bool insertPart(sqlite3 *db, qint64 fieldId, boardfields::FieldId field, const SamplePack &pack)
{
    PartSummer summer(field);
    SamplePack::read(pack.bytes(), pack.firstTime(), pack.count(),
                     [&](const SamplePack::Entry &entry) { summer.add(entry); });
    const PartSummary &summary = summer.summary();
    const QByteArray packed = SamplePack::compress(pack.bytes());
    Statement insert(db, "INSERT INTO samples VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, fieldId)
        .bind(2, pack.firstTime())
        .bind(3, pack.lastTime())
        .bind(4, pack.count())
        .bind(5, packed.isEmpty() ? 0 : 1)
        .bind(6, packed.isEmpty() ? pack.bytes() : packed)
        .bindReal(7, summary.low)
        .bindReal(8, summary.high)
        .bindReal(9, summary.lastNumber)
        .bind(10, summary.lastIsEnd ? 1 : 0)
        .bind(11, summary.heldMs)
        .bind(12, summary.inBandMs);
    return insert && insert.step() == SQLITE_DONE;
}

// What a command (export, import) says: it has no history in memory.
QString openFailure(const QString &path, const QString &reason);

// A store opened to be read. One the user may only read (another user's, an
// archive) is read as it is: its journal's shared memory cannot be made.
// What is not a file (a FIFO would block) is refused. Throws Exception.
sqlite3 *openForReading(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw Exception(openFailure(path, systemErrorText(ENOENT)));
    if (!info.isFile())
        throw Exception(openFailure(path, QStringLiteral("it is not a file")));
    const auto tryOpen = [](const QByteArray &name, int flags) -> sqlite3 * {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(name.constData(), &db, flags, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            return db;
        }
        sqlite3_close(db);
        return nullptr;
    };
    if (sqlite3 *db = tryOpen(QFile::encodeName(path), SQLITE_OPEN_READONLY))
        return db;
    const QByteArray asRead =
        "file:" + QUrl::toPercentEncoding(info.absoluteFilePath(), "/") + "?immutable=1";
    if (sqlite3 *db = tryOpen(asRead, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI))
        return db;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const QString reason = errorOf(db);
    sqlite3_close(db);
    throw Exception(openFailure(path, reason));
}

// A part as it came, not yet a block's worth: read back whole at opening.
bool insertRaw(sqlite3 *db, qint64 fieldId, const SamplePack &pack)
{
    Statement insert(db, "INSERT INTO samples(field, first_time, last_time, count, packing, "
                         "data) VALUES(?, ?, ?, ?, 0, ?)");
    insert.bind(1, fieldId)
        .bind(2, pack.firstTime())
        .bind(3, pack.lastTime())
        .bind(4, pack.count())
        .bind(5, pack.bytes());
    return insert && insert.step() == SQLITE_DONE;
}

QString openFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("The history store %1 cannot be opened: %2.").arg(path, reason);
}

void makeFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(
            openFailure(path, QStringLiteral("its folder %1 cannot be made").arg(folder)));
}

// SQLite's no-follow refuses a link anywhere in the path, but a data folder
// reached through one is common (a service's state folder is a link to its
// private one): the folder is resolved, and only the file's own name is
// kept from being a link.
QString withFolderResolved(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? path : folder + u'/' + file.fileName();
}

// What the monitor says: it goes on with the history in memory.
QString inMemoryOnly(const QString &failure)
{
    return failure + QStringLiteral("\nThe history is kept in memory only.");
}
} // namespace

QString HistoryStore::defaultFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty()) {
        // Qt takes / for an unset or empty HOME: the stores would be made
        // in /.local/share (by root, really there).
        if (qEnvironmentVariableIsEmpty("HOME"))
            throw Exception(QStringLiteral("The history stores' folder would be "
                                           "/.local/share/vesk-monitor: HOME is not set. Set HOME "
                                           "or XDG_DATA_HOME, or give --history-dir."));
        data = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return data + QStringLiteral("/vesk-monitor");
}

QString HistoryStore::fileFor(const QString &folder, const QString &port)
{
    return folder + u'/' + portnames::fileKey(port) + QStringLiteral(".sqlite");
}

HistoryStore::HistoryStore(const QString &path, ReadingHistory &history, MessageHandler onMessage,
                           Options options)
    : m_path(path), m_history(history), m_reader(&history), m_onMessage(std::move(onMessage)),
      m_options(std::move(options)), m_parts(path, [this] {
          if (!std::exchange(m_toldUnreadable, true))
              tell(QStringLiteral("The history store %1 is damaged: a stored part could "
                                  "not be read back; its summary is shown instead.")
                       .arg(m_path));
      })
{
    try {
        makeFolderOf(path);
        lock();
    } catch (const Busy &busy) {
        throw Busy(inMemoryOnly(busy.message()));
    } catch (const Exception &error) {
        throw Exception(inMemoryOnly(error.message()));
    }
    try {
        refuseForeignFiles(path);
        if (sqlite3_open_v2(QFile::encodeName(withFolderResolved(path)).constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK)
            throw Exception(openFailure(path, errorOf(m_db)));
        sqlite3_busy_timeout(m_db, 2000);
        createSchema();
        Statement raw(m_db, "SELECT field, sum(count), count(*) FROM samples WHERE held_ms IS "
                            "NULL AND packing = 0 GROUP BY field");
        while (raw && raw.step() == SQLITE_ROW) {
            for (std::size_t id = 0; id < m_fieldIds.size(); ++id) {
                if (m_fieldIds[id] == raw.integer(0)) {
                    m_rawCounts[id] = raw.integer(1);
                    m_rawParts[id] = raw.integer(2);
                }
            }
        }
        for (std::size_t id = 0; id < m_local.size(); ++id)
            m_local[id].clear(0);
        if (m_options.restore)
            restore(history, m_db);
    } catch (const Exception &error) {
        sqlite3_close(m_db);
        ::close(m_lockFd);
        throw Exception(inMemoryOnly(error.message()));
    } catch (...) {
        sqlite3_close(m_db);
        ::close(m_lockFd);
        throw;
    }
    m_dbFd =
        ::open(QFile::encodeName(path + QStringLiteral("-wal")).constData(), O_RDONLY | O_CLOEXEC);
    history.setPartSource(&m_parts);
    m_writer = std::thread([this] { writerMain(); });
}

HistoryStore::~HistoryStore()
{
    m_reader->setPartSource(nullptr); // what it holds as summaries stays drawn as such
    batchDone();
    flush();
    {
        std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
    sqlite3_close(m_db);
    if (m_dbFd >= 0)
        ::close(m_dbFd);
    ::close(m_lockFd); // the lock goes with it
}

// A second monitor on the same device's store would mix two runs' samples:
// the store is kept by a lock beside it, which names its holder.
int HistoryStore::lockStore(const QString &path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    bool created = false;
    int fd = -1;
    try {
        fd = ownfile::openForWriting(lockPath, 0644, created);
    } catch (const Exception &refused) {
        throw Exception(openFailure(
            path,
            QStringLiteral("its lock file %1 is refused: %2").arg(lockPath, refused.message())));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        [[maybe_unused]] const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        throw Busy(openFailure(path, QStringLiteral("another monitor (process %1) keeps it")
                                         .arg(QString::fromLatin1(pid).trimmed())));
    }
    // Only ever a lock file of ours: written over, then cut to the new length.
    const QByteArray me = QByteArray::number(::getpid()) + '\n';
    if (::pwrite(fd, me.constData(), size_t(me.size()), 0) == ssize_t(me.size())) [[maybe_unused]]
        const int cut = ::ftruncate(fd, me.size());
    return fd;
}

// The store and the journals SQLite keeps beside it: where another user
// planted something, nothing is opened.
void HistoryStore::refuseForeignFiles(const QString &path)
{
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
                                path + QStringLiteral("-journal")}) {
        if (const QString refused = ownfile::refusal(file); !refused.isEmpty())
            throw Exception(openFailure(
                path,
                file == path ? refused : QStringLiteral("%1 is refused: %2").arg(file, refused)));
    }
}

void HistoryStore::lock()
{
    m_lockFd = lockStore(m_path);
}

void HistoryStore::createSchema()
{
    m_fieldIds = createSchema(m_db, m_path);
}

std::array<qint64, boardfields::Count> HistoryStore::createSchema(sqlite3 *m_db,
                                                                  const QString &m_path)
{
    std::array<qint64, boardfields::Count> ids{};
    // WAL: a reader (an export) never waits for the writer. NORMAL: a commit
    // reaches the disk at the next checkpoint, so a power cut can take the
    // last commits, a crash of the program none.
    if (!exec(m_db, "PRAGMA journal_mode=WAL") || !exec(m_db, "PRAGMA synchronous=NORMAL") ||
        !exec(m_db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);"
                    "CREATE TABLE IF NOT EXISTS fields(id INTEGER PRIMARY KEY, name TEXT UNIQUE "
                    "NOT NULL);"
                    "CREATE TABLE IF NOT EXISTS samples(field INTEGER NOT NULL, first_time "
                    "INTEGER NOT NULL, last_time INTEGER NOT NULL, count INTEGER NOT NULL, "
                    "packing INTEGER NOT NULL, data BLOB NOT NULL, low REAL, high REAL, "
                    "last_number REAL, last_is_end INTEGER, held_ms INTEGER, in_band_ms "
                    "INTEGER);"
                    "CREATE INDEX IF NOT EXISTS samples_by_time ON samples(last_time);"
                    "CREATE TABLE IF NOT EXISTS confirmed(field INTEGER PRIMARY KEY, time INTEGER "
                    "NOT NULL);"
                    "INSERT OR IGNORE INTO meta VALUES('schema', '2');"))
        throw Exception(openFailure(m_path, errorOf(m_db)));
    // A store of the first version: its parts have no summaries and are read
    // back whole, as before.
    bool summarized = false;
    {
        Statement columns(m_db, "SELECT 1 FROM pragma_table_info('samples') WHERE name = "
                                "'held_ms'");
        summarized = columns && columns.step() == SQLITE_ROW;
    }
    if (!summarized && !exec(m_db, "ALTER TABLE samples ADD COLUMN low REAL;"
                                   "ALTER TABLE samples ADD COLUMN high REAL;"
                                   "ALTER TABLE samples ADD COLUMN last_number REAL;"
                                   "ALTER TABLE samples ADD COLUMN last_is_end INTEGER;"
                                   "ALTER TABLE samples ADD COLUMN held_ms INTEGER;"
                                   "ALTER TABLE samples ADD COLUMN in_band_ms INTEGER;"
                                   "UPDATE meta SET value = '2' WHERE key = 'schema';"))
        throw Exception(openFailure(m_path, errorOf(m_db)));
    // Opening reads summaries and the few parts without one from indexes of
    // their own: a year's samples are never read to start.
    if (!exec(m_db, "CREATE INDEX IF NOT EXISTS samples_by_field ON samples(field, first_time);"
                    "CREATE INDEX IF NOT EXISTS samples_unsummed ON samples(field, first_time, "
                    "last_time, packing) WHERE held_ms IS NULL;"
                    "CREATE INDEX IF NOT EXISTS samples_summaries ON samples(last_time, field, "
                    "first_time, count, low, high, last_number, last_is_end, held_ms, "
                    "in_band_ms) WHERE held_ms IS NOT NULL;"))
        throw Exception(openFailure(m_path, errorOf(m_db)));
    Statement add(m_db, "INSERT OR IGNORE INTO fields(name) VALUES(?)");
    Statement find(m_db, "SELECT id FROM fields WHERE name = ?");
    for (int id = 0; id < boardfields::Count; ++id) {
        const QByteArray name =
            QStringView(boardfields::info(boardfields::FieldId(id)).name).toUtf8();
        for (Statement *statement : {&add, &find}) {
            sqlite3_bind_text(statement->get(), 1, name.constData(), int(name.size()),
                              SQLITE_TRANSIENT);
        }
        if (!add || !find || add.step() != SQLITE_DONE || find.step() != SQLITE_ROW)
            throw Exception(openFailure(m_path, errorOf(m_db)));
        ids[std::size_t(id)] = find.integer(0);
        add.reset();
        find.reset();
    }
    return ids;
}

// The earlier runs, oldest first per field: compacted parts as their
// summaries (the newest that fit the memory given to them), the parts
// without one (the newest second's, or a store of the first version) read
// whole, as many as fit. Each field's value ends where it was last
// confirmed: the monitor was not running since.
void HistoryStore::restore(ReadingHistory &history, sqlite3 *m_db)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 cutoff = m_options.keepDays > 0 ? now - qint64(m_options.keepDays) * DayMs
                                                 : std::numeric_limits<qint64>::min();
    // A part from the future is damage (or a clock that was far ahead): it
    // would pull every new time forward to its own.
    const qint64 future = now + 3600'000;
    struct Part {
        int field;
        qint64 row, first, last, count;
        bool summarized;
        PartSummary summary;
        int packing;
        QByteArray data;
    };
    std::vector<Part> parts;
    int damaged = 0;
    {
        // A summary takes about 230 bytes in memory.
        Statement summarized(
            m_db, "SELECT field, rowid, first_time, last_time, count, low, high, last_number, "
                  "last_is_end, held_ms, in_band_ms FROM samples WHERE held_ms IS NOT NULL "
                  "AND last_time >= ? ORDER BY last_time DESC LIMIT ?");
        summarized.bind(1, cutoff).bind(2, qint64(m_options.summaryBudget / 256));
        while (summarized && summarized.step() == SQLITE_ROW) {
            Part part{int(summarized.integer(0)),
                      summarized.integer(1),
                      summarized.integer(2),
                      summarized.integer(3),
                      summarized.integer(4),
                      true,
                      {},
                      0,
                      {}};
            part.summary.low = summarized.real(5);
            part.summary.high = summarized.real(6);
            part.summary.lastNumber = summarized.real(7);
            part.summary.lastIsEnd = summarized.integer(8) != 0;
            part.summary.heldMs = summarized.integer(9);
            part.summary.inBandMs = summarized.integer(10);
            if (part.first < cutoff) {
                // Partly older than what is kept: read whole, to leave that out.
                Statement data(m_db, "SELECT packing, data FROM samples WHERE rowid = ?");
                data.bind(1, part.row);
                if (!data || data.step() != SQLITE_ROW)
                    continue;
                part.summarized = false;
                part.packing = int(data.integer(0));
                part.data = data.blob(1).toByteArray();
            }
            parts.push_back(std::move(part));
        }
    }
    {
        // Packed parts take about a tenth of what they take in memory.
        Statement whole(m_db, "SELECT field, rowid, first_time, last_time, count, packing, data "
                              "FROM samples INDEXED BY samples_unsummed WHERE held_ms IS NULL "
                              "AND last_time >= ? "
                              "ORDER BY last_time DESC");
        whole.bind(1, cutoff);
        std::size_t bytes = 0;
        int step = SQLITE_DONE;
        while (whole && (step = whole.step()) == SQLITE_ROW) {
            bytes += std::size_t(whole.blob(6).size()) * 10;
            if (bytes > m_options.restoreBudget)
                break;
            parts.push_back({int(whole.integer(0)),
                             whole.integer(1),
                             whole.integer(2),
                             whole.integer(3),
                             whole.integer(4),
                             false,
                             {},
                             int(whole.integer(5)),
                             whole.blob(6).toByteArray()});
        }
        if (step != SQLITE_DONE && step != SQLITE_ROW)
            ++damaged; // the file itself is damaged past here
    }
    std::sort(parts.begin(), parts.end(), [](const Part &a, const Part &b) {
        return std::tie(a.field, a.first, a.row) < std::tie(b.field, b.first, b.row);
    });

    std::array<qint64, boardfields::Count> lastEntry{};
    std::array<bool, boardfields::Count> ended{};
    for (const Part &part : parts) {
        const auto known = std::find(m_fieldIds.begin(), m_fieldIds.end(), part.field);
        if (known == m_fieldIds.end())
            continue; // a field of another version of the program
        const auto id = boardfields::FieldId(known - m_fieldIds.begin());
        if (part.last > future || part.count <= 0 || part.last < part.first) {
            ++damaged;
            continue;
        }
        if (part.summarized) {
            // A summary that cannot be so is damage as well.
            const PartSummary &summary = part.summary;
            if (part.count > EntriesPerPack * 64 || summary.heldMs < 0 ||
                summary.heldMs > part.last - part.first || summary.inBandMs < 0 ||
                summary.inBandMs > summary.heldMs ||
                (summary.hasNumber() && !(summary.low <= summary.high))) {
                ++damaged;
                continue;
            }
            if (history.series(id).lastConfirmed() > part.first) {
                ++damaged; // overlaps what came before it
                continue;
            }
            history.restorePart(id, part.row, part.first, part.last, int(part.count), part.summary);
            lastEntry[id] = part.last;
            ended[id] = part.summary.lastIsEnd;
            continue;
        }
        const bool whole =
            SamplePack::readStored(part.packing, part.first, part.last, part.count, part.data,
                                   [&](const SamplePack::Entry &entry) {
                                       if (entry.time < cutoff)
                                           return;
                                       lastEntry[id] = entry.time;
                                       ended[id] = entry.kind == SamplePack::Kind::End;
                                       if (entry.kind == SamplePack::Kind::Number)
                                           history.restoreNumber(id, entry.time, entry.value);
                                       else if (entry.kind == SamplePack::Kind::Text)
                                           history.restoreText(id, entry.time, entry.text);
                                       else {
                                           // held until then, then stopped
                                           history.restoreConfirmed(id, entry.time);
                                           history.restoreEnd(id);
                                       }
                                   });
        damaged += whole ? 0 : 1;
    }
    Statement held(m_db, "SELECT field, time FROM confirmed");
    while (held && held.step() == SQLITE_ROW) {
        const auto known = std::find(m_fieldIds.begin(), m_fieldIds.end(), held.integer(0));
        if (known == m_fieldIds.end())
            continue;
        const auto id = std::size_t(known - m_fieldIds.begin());
        if (!ended[id] && held.integer(1) >= lastEntry[id] && held.integer(1) <= future)
            history.restoreConfirmed(boardfields::FieldId(id), held.integer(1));
    }
    // The earlier run ended; the store keeps that end as the history does,
    // so that what it keeps and what the history holds stay the same.
    for (int id = 0; id < boardfields::Count; ++id) {
        const FieldSeries &series = history.series(boardfields::FieldId(id));
        if (series.isHolding())
            m_local[std::size_t(id)].addEnd(series.lastConfirmed());
        history.restoreEnd(boardfields::FieldId(id));
    }
    batchDone();
    if (damaged)
        tell((damaged == 1 ? QStringLiteral("The history store %1 is damaged: a stored part could "
                                            "not be read and was skipped; the rest is shown.")
                           : QStringLiteral("The history store %1 is damaged: %2 stored parts "
                                            "could not be read and were skipped; the rest is "
                                            "shown."))
                 .arg(m_path)
                 .arg(damaged));
}

void HistoryStore::restoreInto(ReadingHistory &history)
{
    // A connection of its own: the writer thread has the store's.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        restore(history, db);
    } else {
        tell(inMemoryOnly(openFailure(m_path, errorOf(db))));
    }
    sqlite3_close(db);
}

void HistoryStore::numberStored(boardfields::FieldId field, qint64 time, double value)
{
    m_local[field].addNumber(time, value);
}

void HistoryStore::textStored(boardfields::FieldId field, qint64 time, QStringView text)
{
    m_local[field].addText(time, text);
}

void HistoryStore::ended(boardfields::FieldId field, qint64 time)
{
    m_local[field].addEnd(time);
}

void HistoryStore::batchDone()
{
    std::lock_guard guard(m_mutex);
    for (std::size_t id = 0; id < m_local.size(); ++id) {
        SamplePack &pack = m_local[id];
        const FieldSeries &series = m_history.series(boardfields::FieldId(id));
        m_held[id] = series.isHolding() ? series.lastConfirmed() : 0;
        if (pack.isEmpty())
            continue;
        // A disk that cannot keep up with a flood drops samples rather than
        // growing memory without end.
        if (!m_failed && m_pendingBytes < PendingLimit) {
            m_pending.push_back({boardfields::FieldId(id), pack.firstTime(), pack.lastTime(),
                                 pack.count(), pack.bytes()});
            m_pendingBytes += pack.bytes().size();
        }
        pack.clear(pack.lastTime());
    }
}

void HistoryStore::flush()
{
    std::unique_lock guard(m_mutex);
    const quint64 wanted = ++m_flushes;
    m_wake.notify_one();
    m_written.wait(guard, [&] { return m_done >= wanted; });
}

void HistoryStore::setFreeSpaceGuard(const FreeSpaceGuard &guard)
{
    std::lock_guard lock(m_mutex);
    m_options.guard = guard;
    m_guardChanged = true;
}

void HistoryStore::writerMain()
{
    auto lastPrune = std::chrono::steady_clock::time_point();
    std::vector<Batch> batches;
    std::array<qint64, boardfields::Count> held{};
    // Twice a second, on a schedule of its own: a sample waits at most half a
    // second to be taken and then as long as a commit takes, so a kill loses
    // no more than the last second even while a flood makes commits long.
    constexpr auto Every = std::chrono::milliseconds(500);
    auto due = std::chrono::steady_clock::now() + Every;
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_wake.wait_until(guard, due, [this] { return m_stop || m_done < m_flushes; });
        if (const auto now = std::chrono::steady_clock::now(); now >= due)
            due = std::max(due + Every, now); // a flush in between keeps the schedule
        const quint64 flushes = m_flushes;
        batches.swap(m_pending);
        m_pendingBytes = 0;
        held = m_held;
        const bool stop = m_stop;
        guard.unlock();
        if (!batches.empty() && !m_failed)
            commit(batches, held);
        batches.clear();
        if (m_options.keepDays > 0 && !m_failed &&
            std::chrono::steady_clock::now() - lastPrune > std::chrono::hours(1)) {
            lastPrune = std::chrono::steady_clock::now();
            dropOld();
        }
        guard.lock();
        m_done = flushes;
        m_written.notify_all();
        if (stop)
            return;
    }
}

void HistoryStore::commit(std::vector<Batch> &batches,
                          const std::array<qint64, boardfields::Count> &held)
{
    FreeSpaceGuard guard;
    {
        std::lock_guard lock(m_mutex);
        guard = m_options.guard;
        if (std::exchange(m_guardChanged, false))
            m_space.forget();
    }
    const bool room = m_dbFd < 0 || m_space.hasRoom(m_path, guard);
    if (!room) {
        if (!m_paused)
            tell(QStringLiteral("The history store %1 is paused: the disk holding it has less "
                                "than 1 GiB or 5 % free. Readings are kept in memory only until "
                                "there is room again; nothing stored before is harmed.")
                     .arg(m_path));
        m_paused = true;
        return;
    }
    if (std::exchange(m_paused, false))
        tell(QStringLiteral("The history store %1 goes on storing: its disk has room again. What "
                            "came while it was paused is kept in memory only.")
                 .arg(m_path));
    if (!exec(m_db, "BEGIN"))
        return fail(writeFailureOf(m_db, m_path));
    // One part per field and commit, however many deliveries brought samples.
    std::array<SamplePack, boardfields::Count> parts;
    for (const Batch &batch : batches) {
        SamplePack &part = parts[batch.field];
        SamplePack::read(batch.bytes, batch.firstTime, batch.count,
                         [&](const SamplePack::Entry &entry) { part.add(entry); });
    }
    Statement insert(m_db, "INSERT INTO samples(field, first_time, last_time, count, packing, "
                           "data) VALUES(?, ?, ?, ?, 0, ?)");
    Statement confirm(m_db, "INSERT OR REPLACE INTO confirmed VALUES(?, ?)");
    for (std::size_t id = 0; id < parts.size(); ++id) {
        const SamplePack &part = parts[id];
        if (part.isEmpty())
            continue;
        insert.bind(1, m_fieldIds[id])
            .bind(2, part.firstTime())
            .bind(3, part.lastTime())
            .bind(4, part.count())
            .bind(5, part.bytes());
        if (insert.step() != SQLITE_DONE) {
            const QString reason = writeFailureOf(m_db, m_path);
            exec(m_db, "ROLLBACK");
            return fail(reason);
        }
        insert.reset();
        m_rawCounts[id] += part.count();
        ++m_rawParts[id];
    }
    for (std::size_t id = 0; id < held.size(); ++id) {
        if (!held[id])
            continue;
        confirm.bind(1, m_fieldIds[id]).bind(2, held[id]);
        confirm.step();
        confirm.reset();
    }
    if (!exec(m_db, "COMMIT")) {
        const QString reason = writeFailureOf(m_db, m_path);
        exec(m_db, "ROLLBACK");
        return fail(reason);
    }
    for (std::size_t id = 0; id < m_rawCounts.size(); ++id) {
        if (m_rawCounts[id] >= EntriesPerPack || m_rawParts[id] >= RawPartsKept)
            compact(boardfields::FieldId(id));
    }
}

// A field's small parts of a commit each become compressed parts of a
// block's size with their summaries: a year takes a fraction of the room,
// and opens from summaries. Until a block's worth has come, they are merged
// into one raw part now and then: a field that rarely changes would leave
// thousands of them to read at every opening.
void HistoryStore::compact(boardfields::FieldId field)
{
    Statement raw(m_db, "SELECT rowid, first_time, count, data, last_time FROM samples "
                        "INDEXED BY samples_unsummed WHERE field = ? AND held_ms IS NULL "
                        "AND packing = 0 "
                        "ORDER BY first_time, rowid");
    raw.bind(1, m_fieldIds[field]);
    // Parts of a block's size at most: one is what a chart loads at a time.
    std::vector<SamplePack> packs;
    const auto add = [&](const SamplePack::Entry &entry) {
        if (packs.empty() || packs.back().count() >= EntriesPerPack)
            packs.emplace_back();
        packs.back().add(entry);
    };
    std::vector<qint64> rows;
    while (raw.step() == SQLITE_ROW) {
        // A damaged part stays as it is: what reading it back skips, never
        // rewritten as if it were sound.
        if (SamplePack::readStored(0, raw.integer(1), raw.integer(4), raw.integer(2), raw.blob(3),
                                   add))
            rows.push_back(raw.integer(0));
    }
    m_rawCounts[field] = 0;
    m_rawParts[field] = 0;
    if (packs.empty())
        return;
    if (!exec(m_db, "BEGIN"))
        return;
    bool done = true;
    for (const SamplePack &pack : packs) {
        if (pack.count() >= EntriesPerPack) {
            done = done && insertPart(m_db, m_fieldIds[field], field, pack);
            continue;
        }
        // Less than a block: one raw part that the next ones join.
        done = done && insertRaw(m_db, m_fieldIds[field], pack);
        m_rawCounts[field] = pack.count();
        m_rawParts[field] = 1;
    }
    Statement remove(m_db, "DELETE FROM samples WHERE rowid = ?");
    for (qint64 row : rows) {
        remove.bind(1, row);
        done = done && remove.step() == SQLITE_DONE;
        remove.reset();
    }
    if (!done || !exec(m_db, "COMMIT"))
        exec(m_db, "ROLLBACK");
}

void HistoryStore::dropOld()
{
    Statement drop(m_db, "DELETE FROM samples WHERE last_time < ?");
    drop.bind(1, QDateTime::currentMSecsSinceEpoch() - qint64(m_options.keepDays) * DayMs);
    drop.step();
}

void HistoryStore::tell(const QString &message)
{
    if (m_onMessage)
        m_onMessage(message);
}

void HistoryStore::fail(const QString &what)
{
    {
        std::lock_guard guard(m_mutex);
        if (m_failed)
            return;
        m_failed = true;
        m_pending.clear();
    }
    tell(QStringLiteral("The history store %1 cannot be written: %2.\n"
                        "The history is kept in memory only from now on.")
             .arg(m_path, what));
}

void HistoryStore::readTimes(const QString &path, qint64 &first, qint64 &last)
{
    sqlite3 *db = openForReading(path);
    {
        Statement times(db, "SELECT min(first_time), max(last_time), count(*) FROM samples");
        if (!times || times.step() != SQLITE_ROW) {
            const QString reason = errorOf(db);
            sqlite3_close(db);
            throw Exception(openFailure(path, reason));
        }
        if (times.integer(2) > 0) {
            first = times.integer(0);
            last = times.integer(1);
        }
    }
    sqlite3_close(db);
}

int HistoryStore::readInOrder(const QString &path, qint64 from, qint64 to,
                              const std::function<void(const StoredSample &)> &take)
{
    sqlite3 *db = openForReading(path);
    // One cursor per field over its parts in time order; the next sample is
    // the earliest of the cursors' (the lower field first at one time).
    struct Cursor {
        boardfields::FieldId field;
        std::unique_ptr<Statement> parts;
        std::vector<SamplePack::Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Cursor> cursors;
    int damaged = 0;
    const auto refill = [&](Cursor &cursor) {
        cursor.entries.clear();
        cursor.next = 0;
        while (cursor.entries.empty() && cursor.parts->step() == SQLITE_ROW) {
            Statement &part = *cursor.parts;
            if (part.integer(4) < from) // its samples end before the range: its data is not read
                continue;
            if (!SamplePack::readStored(int(part.integer(2)), part.integer(0), part.integer(4),
                                        part.integer(1), part.blob(3),
                                        [&](const SamplePack::Entry &entry) {
                                            if (entry.time >= from && entry.time <= to &&
                                                entry.kind != SamplePack::Kind::End)
                                                cursor.entries.push_back(entry);
                                        })) {
                cursor.entries.clear();
                ++damaged;
            }
        }
        return !cursor.entries.empty();
    };
    try {
        Statement fields(db, "SELECT id, name FROM fields ORDER BY id");
        if (!fields)
            throw Exception(openFailure(path, errorOf(db)));
        while (fields.step() == SQLITE_ROW) {
            const int field = fieldNamed(fields.text(1));
            if (field < 0)
                continue; // a field of another version of the program
            auto parts = std::make_unique<Statement>(
                db, "SELECT first_time, count, packing, data, last_time FROM samples "
                    "WHERE field = ? AND first_time <= ? "
                    "ORDER BY first_time, rowid");
            if (!*parts)
                throw Exception(openFailure(path, errorOf(db)));
            parts->bind(1, fields.integer(0)).bind(2, to);
            Cursor cursor{boardfields::FieldId(field), std::move(parts), {}, 0};
            if (refill(cursor))
                cursors.push_back(std::move(cursor));
        }
        while (!cursors.empty()) {
            std::size_t earliest = 0;
            for (std::size_t c = 1; c < cursors.size(); ++c) {
                if (cursors[c].entries[cursors[c].next].time <
                    cursors[earliest].entries[cursors[earliest].next].time)
                    earliest = c;
            }
            Cursor &cursor = cursors[earliest];
            take({cursor.field, std::move(cursor.entries[cursor.next])});
            if (++cursor.next == cursor.entries.size() && !refill(cursor))
                cursors.erase(cursors.begin() + qsizetype(earliest));
        }
    } catch (...) {
        cursors.clear(); // its statements go before the connection
        sqlite3_close(db);
        throw;
    }
    cursors.clear();
    sqlite3_close(db);
    return damaged;
}

namespace
{
// One field's rows of a log, oldest first, merged into what the store holds
// over their time: a row already there (or twice in the log) is not added
// again. Throws Exception.
void mergeRows(sqlite3 *db, const QString &storePath, qint64 fieldId, boardfields::FieldId field,
               std::vector<SamplePack::Entry> &rows, HistoryStore::ImportResult &result)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a.time < b.time; });
    Statement overlapping(db, "SELECT rowid, first_time, count, packing, data, last_time FROM "
                              "samples WHERE field = ? AND last_time >= ? AND first_time <= ? "
                              "ORDER BY first_time, rowid");
    overlapping.bind(1, fieldId).bind(2, rows.front().time).bind(3, rows.back().time);
    std::vector<SamplePack::Entry> merged;
    std::vector<qint64> replaced;
    while (overlapping.step() == SQLITE_ROW) {
        // A damaged part is left where it is, not merged.
        if (SamplePack::readStored(
                int(overlapping.integer(3)), overlapping.integer(1), overlapping.integer(5),
                overlapping.integer(2), overlapping.blob(4),
                [&](const SamplePack::Entry &entry) { merged.push_back(entry); }))
            replaced.push_back(overlapping.integer(0));
    }
    const auto same = [](const SamplePack::Entry &a, const SamplePack::Entry &b) {
        return a.time == b.time && a.kind == b.kind && a.text == b.text &&
               (a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
    };
    const std::size_t stored = merged.size();
    // Each stored sample stands for one row: a value that came back within a
    // millisecond (ON, OFF, ON under a flood) is a row of its own.
    std::vector<bool> matched(stored, false);
    for (SamplePack::Entry &row : rows) {
        const auto from = std::lower_bound(
            merged.begin(), merged.begin() + qsizetype(stored), row.time,
            [](const SamplePack::Entry &entry, qint64 time) { return entry.time < time; });
        bool known = false;
        for (auto at = from;
             !known && at != merged.begin() + qsizetype(stored) && at->time == row.time; ++at) {
            const auto index = std::size_t(at - merged.begin());
            if (!matched[index] && same(*at, row))
                known = matched[index] = true;
        }
        if (known) {
            ++result.alreadyStored;
            continue;
        }
        merged.push_back(std::move(row));
        ++result.added;
    }
    if (merged.size() == stored)
        return;
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto &a, const auto &b) { return a.time < b.time; });
    Statement remove(db, "DELETE FROM samples WHERE rowid = ?");
    for (qint64 row : replaced) {
        remove.bind(1, row);
        remove.step();
        remove.reset();
    }
    for (std::size_t start = 0; start < merged.size(); start += EntriesPerPack) {
        SamplePack pack;
        for (std::size_t i = start; i < std::min(merged.size(), start + EntriesPerPack); ++i)
            pack.add(merged[i]);
        if (!insertPart(db, fieldId, field, pack))
            throw Exception(openFailure(storePath, errorOf(db)));
    }
}

// A file named by mistake (a line log, a store, a picture) would only be
// counted as skipped rows after an empty store had been made for it: it is
// refused by its first line, before anything is made.
void refuseWhatIsNoReadingLog(QFile &csv)
{
    const QByteArray start = csv.peek(ReadingCsvReader::DefaultRowAtMost);
    const qsizetype end = start.indexOf('\n');
    ReadingCsvReader first([](const ReadingCsvReader::Row &) {});
    first.feed(QByteArrayView(start).first(end < 0 ? start.size() : end + 1));
    first.finish();
    if (start.isEmpty() || first.skippedCount() > 0)
        throw Exception(QStringLiteral("%1 is not a reading log (as --log writes): %2.")
                            .arg(csv.fileName(),
                                 start.isEmpty() ? QStringLiteral("it is empty")
                                                 : QStringLiteral("its first line is neither the "
                                                                  "header time,field,value nor "
                                                                  "a reading")));
}
} // namespace

HistoryStore::ImportResult HistoryStore::importLog(const QString &storePath, const QString &csvPath)
{
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("The log %1 cannot be read: %2.").arg(csvPath, csv.errorString()));
    refuseWhatIsNoReadingLog(csv);
    makeFolderOf(storePath);
    const int lockFd = lockStore(storePath);
    sqlite3 *db = nullptr;
    ImportResult result;
    // The log is merged a piece at a time, all in one transaction: memory
    // stays bounded however long the log, and a log that cannot be read
    // leaves the store as it was.
    constexpr std::size_t RowsPerPiece = 256 * 1024;
    std::array<std::vector<SamplePack::Entry>, boardfields::Count> imported;
    std::size_t pending = 0;
    qint64 lastTime = std::numeric_limits<qint64>::min();
    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600'000;
    qint64 fromTheFuture = 0;
    std::array<qint64, boardfields::Count> ids{};
    const auto mergePending = [&] {
        for (std::size_t id = 0; id < imported.size(); ++id) {
            if (!imported[id].empty())
                mergeRows(db, storePath, ids[id], boardfields::FieldId(id), imported[id], result);
            imported[id].clear();
        }
        pending = 0;
    };
    ReadingCsvReader reader([&](const ReadingCsvReader::Row &row) {
        if (row.msecsSinceEpoch > future) { // would pull every later reading forward
            ++fromTheFuture;
            return;
        }
        SamplePack::Entry entry;
        entry.time = row.msecsSinceEpoch;
        entry.kind =
            row.kind == boardfields::Kind::Text ? SamplePack::Kind::Text : SamplePack::Kind::Number;
        entry.value = row.value;
        entry.text = row.text.left(FieldSeries::TextKept);
        // A log put after another starts again at an earlier time: it is
        // merged as a second import, so its rows are found already there.
        // Pieces end between milliseconds, where a row cannot be the same.
        if (entry.time < lastTime || (pending >= RowsPerPiece && entry.time > lastTime))
            mergePending();
        lastTime = entry.time;
        imported[row.field].push_back(std::move(entry));
        ++pending;
    });
    try {
        refuseForeignFiles(storePath);
        if (sqlite3_open_v2(QFile::encodeName(withFolderResolved(storePath)).constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) != SQLITE_OK)
            throw Exception(openFailure(storePath, errorOf(db)));
        ids = createSchema(db, storePath);
        if (!exec(db, "BEGIN"))
            throw Exception(openFailure(storePath, errorOf(db)));
        reader.read(csv);
        mergePending();
        if (!exec(db, "COMMIT"))
            throw Exception(openFailure(storePath, errorOf(db)));
    } catch (...) {
        exec(db, "ROLLBACK");
        sqlite3_close(db);
        ::close(lockFd);
        throw;
    }
    sqlite3_close(db);
    ::close(lockFd);
    result.skipped = reader.skippedSummary();
    if (fromTheFuture)
        result.skipped +=
            (result.skipped.isEmpty() ? QString() : QStringLiteral("\n")) +
            (fromTheFuture == 1
                 ? QStringLiteral("A row dated in the future was skipped.")
                 : QStringLiteral("%1 rows dated in the future were skipped.").arg(fromTheFuture));
    return result;
}

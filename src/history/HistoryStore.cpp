#include "HistoryStore.h"

#include "Exception.h"
#include "ReadingCsvReader.h"
#include "SystemError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

namespace
{
constexpr int EntriesPerPack = 4096; // a compacted pack, as a block in memory
constexpr qint64 DayMs = 24 * 3600 * 1000LL;
constexpr qsizetype PendingLimit = 32 << 20;

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
            m_statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return m_statement != nullptr; }
    sqlite3_stmt *get() const { return m_statement; }
    Statement &bind(int column, qint64 value)
    {
        sqlite3_bind_int64(m_statement, column, value);
        return *this;
    }
    Statement &bind(int column, const QByteArray &blob)
    {
        sqlite3_bind_blob64(m_statement, column, blob.constData(), sqlite3_uint64(blob.size()),
                            SQLITE_TRANSIENT);
        return *this;
    }
    int step() { return sqlite3_step(m_statement); }
    void reset() { sqlite3_reset(m_statement); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QByteArrayView blob(int column) const
    {
        return QByteArrayView(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                              sqlite3_column_bytes(m_statement, column));
    }
    QString text(int column) const
    {
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)));
    }

private:
    sqlite3_stmt *m_statement = nullptr;
};

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString errorOf(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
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

QString openMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("The history store %1 cannot be opened: %2.\n"
                          "The history is kept in memory only.")
        .arg(path, reason);
}
} // namespace

QString HistoryStore::defaultFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/vesk-monitor");
}

QString HistoryStore::fileFor(const QString &folder, const QString &port)
{
    QString name = port.startsWith(u'/') ? port : QStringLiteral("/dev/") + port;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    for (QChar &c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
        if (!plain)
            c = u'_';
    }
    if (name.isEmpty() || name.startsWith(u'.'))
        name.prepend(u'_'); // never a hidden file, never ".."
    return folder + u'/' + name + QStringLiteral(".sqlite");
}

HistoryStore::HistoryStore(const QString &path, ReadingHistory &history, MessageHandler onMessage,
                           Options options)
    : m_path(path), m_history(history), m_onMessage(std::move(onMessage)),
      m_options(std::move(options))
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    lock();
    try {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            throw Exception(openMessage(path, errorOf(m_db)));
        sqlite3_busy_timeout(m_db, 2000);
        createSchema();
        Statement raw(m_db,
                      "SELECT field, sum(count) FROM samples WHERE packing = 0 GROUP BY field");
        while (raw && raw.step() == SQLITE_ROW) {
            for (std::size_t id = 0; id < m_fieldIds.size(); ++id) {
                if (m_fieldIds[id] == raw.integer(0))
                    m_rawCounts[id] = raw.integer(1);
            }
        }
        if (m_options.restore)
            restore(history, m_db);
    } catch (...) {
        sqlite3_close(m_db);
        ::close(m_lockFd);
        throw;
    }
    m_dbFd =
        ::open(QFile::encodeName(path + QStringLiteral("-wal")).constData(), O_RDONLY | O_CLOEXEC);
    for (std::size_t id = 0; id < m_local.size(); ++id)
        m_local[id].clear(0);
    m_writer = std::thread([this] { writerMain(); });
}

HistoryStore::~HistoryStore()
{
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
    const int fd =
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Exception(openMessage(path, systemErrorText(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        [[maybe_unused]] const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        throw Exception(openMessage(path, QStringLiteral("another monitor (process %1) keeps it")
                                              .arg(QString::fromLatin1(pid).trimmed())));
    }
    const QByteArray me = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t n = ::pwrite(fd, me.constData(), size_t(me.size()), 0);
    return fd;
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
                    "packing INTEGER NOT NULL, data BLOB NOT NULL);"
                    "CREATE INDEX IF NOT EXISTS samples_by_time ON samples(last_time);"
                    "CREATE TABLE IF NOT EXISTS confirmed(field INTEGER PRIMARY KEY, time INTEGER "
                    "NOT NULL);"
                    "INSERT OR IGNORE INTO meta VALUES('schema', '1');"))
        throw Exception(openMessage(m_path, errorOf(m_db)));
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
            throw Exception(openMessage(m_path, errorOf(m_db)));
        ids[std::size_t(id)] = find.integer(0);
        add.reset();
        find.reset();
    }
    return ids;
}

// The newest runs that fit the memory given to them, oldest first per field;
// each field's value ends where it was last confirmed: the monitor was not
// running since.
void HistoryStore::restore(ReadingHistory &history, sqlite3 *m_db)
{
    qint64 horizon = 0;
    {
        Statement sizes(m_db,
                        "SELECT last_time, length(data) FROM samples ORDER BY last_time DESC");
        std::size_t bytes = 0;
        while (sizes && sizes.step() == SQLITE_ROW) {
            // Packed parts take about a tenth of what they take in memory.
            bytes += std::size_t(sizes.integer(1)) * 10;
            if (bytes > m_options.restoreBudget) {
                horizon = sizes.integer(0) + 1;
                break;
            }
        }
    }
    int damaged = 0;
    std::array<qint64, boardfields::Count> lastEntry{};
    std::array<bool, boardfields::Count> ended{};
    {
        Statement packs(m_db,
                        "SELECT f.name, s.first_time, s.count, s.packing, s.data, s.last_time "
                        "FROM samples s JOIN fields f ON f.id = s.field WHERE s.last_time >= ? "
                        "ORDER BY s.field, s.first_time, s.rowid");
        const qint64 cutoff = m_options.keepDays > 0 ? QDateTime::currentMSecsSinceEpoch() -
                                                           qint64(m_options.keepDays) * DayMs
                                                     : std::numeric_limits<qint64>::min();
        packs.bind(1, std::max(horizon, cutoff));
        // A part from the future is damage (or a clock that was far ahead):
        // it would pull every new time forward to its own.
        const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600'000;
        int step = SQLITE_DONE;
        while (packs && (step = packs.step()) == SQLITE_ROW) {
            const int field = fieldNamed(packs.text(0));
            if (field < 0)
                continue; // a field of another version of the program
            const auto id = boardfields::FieldId(field);
            const bool whole =
                packs.integer(5) <= future &&
                SamplePack::readStored(int(packs.integer(3)), packs.integer(1), packs.integer(5),
                                       packs.integer(2), packs.blob(4),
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
        if (step != SQLITE_DONE)
            ++damaged; // the file itself is damaged past here
    }
    Statement held(m_db, "SELECT f.name, c.time FROM confirmed c JOIN fields f ON f.id = c.field");
    while (held && held.step() == SQLITE_ROW) {
        const int field = fieldNamed(held.text(0));
        if (field >= 0 && !ended[std::size_t(field)] &&
            held.integer(1) >= lastEntry[std::size_t(field)] &&
            held.integer(1) <= QDateTime::currentMSecsSinceEpoch() + 3600'000)
            history.restoreConfirmed(boardfields::FieldId(field), held.integer(1));
    }
    for (int id = 0; id < boardfields::Count; ++id)
        history.restoreEnd(boardfields::FieldId(id));
    if (damaged)
        tell(QStringLiteral("The history store %1 is damaged: %2 stored parts could not be read "
                            "and were skipped; the rest is shown.")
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
        tell(openMessage(m_path, errorOf(db)));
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
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_wake.wait_for(guard, std::chrono::seconds(1),
                        [this] { return m_stop || m_done < m_flushes; });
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
    const bool room = m_dbFd < 0 || m_space.hasRoom(m_dbFd, guard);
    if (!room) {
        if (!m_paused)
            tell(QStringLiteral("The history store %1 is paused: the disk holding it has less "
                                "than 1 GiB or 5 % free. Readings are kept in memory only until "
                                "there is room again; nothing stored before is harmed.")
                     .arg(m_path));
        m_paused = true;
        return;
    }
    m_paused = false;
    if (!exec(m_db, "BEGIN"))
        return fail(errorOf(m_db));
    // One part per field and commit, however many deliveries brought samples.
    std::array<SamplePack, boardfields::Count> parts;
    for (const Batch &batch : batches) {
        SamplePack &part = parts[batch.field];
        SamplePack::read(batch.bytes, batch.firstTime, batch.count,
                         [&](const SamplePack::Entry &entry) { part.add(entry); });
    }
    Statement insert(m_db, "INSERT INTO samples VALUES(?, ?, ?, ?, 0, ?)");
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
            const QString reason = errorOf(m_db);
            exec(m_db, "ROLLBACK");
            return fail(reason);
        }
        insert.reset();
        m_rawCounts[id] += part.count();
    }
    for (std::size_t id = 0; id < held.size(); ++id) {
        if (!held[id])
            continue;
        confirm.bind(1, m_fieldIds[id]).bind(2, held[id]);
        confirm.step();
        confirm.reset();
    }
    if (!exec(m_db, "COMMIT")) {
        const QString reason = errorOf(m_db);
        exec(m_db, "ROLLBACK");
        return fail(reason);
    }
    for (std::size_t id = 0; id < m_rawCounts.size(); ++id) {
        if (m_rawCounts[id] >= EntriesPerPack)
            compact(boardfields::FieldId(id));
    }
}

// A field's small packs of a second each become one compressed pack of a
// block's size: a year takes a fraction of the room, and reads in few steps.
void HistoryStore::compact(boardfields::FieldId field)
{
    Statement raw(m_db, "SELECT rowid, first_time, count, data, last_time FROM samples "
                        "WHERE field = ? AND packing = 0 ORDER BY first_time, rowid");
    raw.bind(1, m_fieldIds[field]);
    SamplePack merged;
    std::vector<qint64> rows;
    while (raw.step() == SQLITE_ROW) {
        // A damaged part stays as it is: what reading it back skips, never
        // rewritten as if it were sound.
        if (SamplePack::readStored(0, raw.integer(1), raw.integer(4), raw.integer(2), raw.blob(3),
                                   [&](const SamplePack::Entry &entry) { merged.add(entry); }))
            rows.push_back(raw.integer(0));
    }
    m_rawCounts[field] = 0;
    if (merged.isEmpty())
        return;
    const QByteArray packed = SamplePack::compress(merged.bytes());
    if (!exec(m_db, "BEGIN"))
        return;
    Statement insert(m_db, "INSERT INTO samples VALUES(?, ?, ?, ?, ?, ?)");
    insert.bind(1, m_fieldIds[field])
        .bind(2, merged.firstTime())
        .bind(3, merged.lastTime())
        .bind(4, merged.count())
        .bind(5, packed.isEmpty() ? 0 : 1)
        .bind(6, packed.isEmpty() ? merged.bytes() : packed);
    bool done = insert.step() == SQLITE_DONE;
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
    sqlite3 *db = nullptr;
    if (!QFileInfo::exists(path) || sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                                    SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const QString reason = db ? errorOf(db) : systemErrorText(ENOENT);
        sqlite3_close(db);
        throw Exception(openMessage(path, reason));
    }
    {
        Statement times(db, "SELECT min(first_time), max(last_time), count(*) FROM samples");
        if (!times || times.step() != SQLITE_ROW) {
            const QString reason = errorOf(db);
            sqlite3_close(db);
            throw Exception(openMessage(path, reason));
        }
        if (times.integer(2) > 0) {
            first = times.integer(0);
            last = times.integer(1);
        }
    }
    sqlite3_close(db);
}

qint64 HistoryStore::nextStoredTime(const QString &path, qint64 from, qint64 to)
{
    sqlite3 *db = nullptr;
    qint64 next = to + 1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        // A part that has begun holds `from` itself; else the next to begin.
        Statement within(db, "SELECT 1 FROM samples WHERE first_time <= ? AND last_time >= ? "
                             "LIMIT 1");
        within.bind(1, from).bind(2, from);
        if (within && within.step() == SQLITE_ROW) {
            next = from;
        } else {
            Statement after(db, "SELECT min(first_time) FROM samples WHERE first_time > ?");
            after.bind(1, from);
            if (after && after.step() == SQLITE_ROW &&
                sqlite3_column_type(after.get(), 0) != SQLITE_NULL)
                next = std::min(next, after.integer(0));
        }
    }
    sqlite3_close(db);
    return next;
}

void HistoryStore::readAll(const QString &path, qint64 from, qint64 to,
                           const std::function<void(const StoredSample &)> &take, int *damagedPacks)
{
    if (!QFileInfo::exists(path))
        throw Exception(openMessage(path, systemErrorText(ENOENT)));
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        const QString reason = errorOf(db);
        sqlite3_close(db);
        throw Exception(openMessage(path, reason));
    }
    sqlite3_busy_timeout(db, 2000);
    int damaged = 0;
    {
        Statement packs(db, "SELECT f.name, s.first_time, s.count, s.packing, s.data, s.last_time "
                            "FROM samples s JOIN fields f ON f.id = s.field WHERE s.last_time >= ? "
                            "AND s.first_time <= ? ORDER BY s.field, s.first_time, s.rowid");
        if (!packs) {
            const QString reason = errorOf(db);
            sqlite3_close(db);
            throw Exception(openMessage(path, reason));
        }
        packs.bind(1, from).bind(2, to);
        while (packs.step() == SQLITE_ROW) {
            const int field = fieldNamed(packs.text(0));
            if (field < 0)
                continue;
            StoredSample sample{boardfields::FieldId(field), {}};
            const bool whole = SamplePack::readStored(
                int(packs.integer(3)), packs.integer(1), packs.integer(5), packs.integer(2),
                packs.blob(4), [&](const SamplePack::Entry &entry) {
                    if (entry.time < from || entry.time > to)
                        return;
                    sample.entry = entry;
                    take(sample);
                });
            damaged += whole ? 0 : 1;
        }
    }
    sqlite3_close(db);
    if (damagedPacks)
        *damagedPacks = damaged;
}

HistoryStore::ImportResult HistoryStore::importLog(const QString &storePath, const QString &csvPath)
{
    // Read first: a log that cannot be read leaves the store alone.
    std::array<std::vector<SamplePack::Entry>, boardfields::Count> imported;
    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600'000;
    qint64 fromTheFuture = 0;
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
        imported[row.field].push_back(std::move(entry));
    });
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("The log %1 cannot be read: %2.").arg(csvPath, csv.errorString()));
    reader.read(csv);

    QDir().mkpath(QFileInfo(storePath).absolutePath());
    const int lockFd = lockStore(storePath);
    sqlite3 *db = nullptr;
    ImportResult result;
    result.skipped = reader.skippedSummary();
    if (fromTheFuture)
        result.skipped +=
            (result.skipped.isEmpty() ? QString() : QStringLiteral("\n")) +
            QStringLiteral("%1 rows dated in the future were skipped.").arg(fromTheFuture);
    try {
        if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw Exception(openMessage(storePath, errorOf(db)));
        const auto ids = createSchema(db, storePath);
        if (!exec(db, "BEGIN"))
            throw Exception(openMessage(storePath, errorOf(db)));
        for (std::size_t id = 0; id < imported.size(); ++id) {
            std::vector<SamplePack::Entry> &rows = imported[id];
            if (rows.empty())
                continue;
            std::stable_sort(rows.begin(), rows.end(),
                             [](const auto &a, const auto &b) { return a.time < b.time; });
            // What is stored where the log's rows go, to merge them into.
            Statement overlapping(
                db, "SELECT rowid, first_time, count, packing, data, last_time FROM samples "
                    "WHERE field = ? AND last_time >= ? AND first_time <= ? "
                    "ORDER BY first_time, rowid");
            overlapping.bind(1, ids[id]).bind(2, rows.front().time).bind(3, rows.back().time);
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
            for (SamplePack::Entry &row : rows) {
                const auto from = std::lower_bound(
                    merged.begin(), merged.begin() + qsizetype(stored), row.time,
                    [](const SamplePack::Entry &entry, qint64 time) { return entry.time < time; });
                bool known = false;
                for (auto at = from;
                     at != merged.begin() + qsizetype(stored) && at->time == row.time; ++at)
                    known = known || same(*at, row);
                if (known) {
                    ++result.alreadyStored;
                    continue;
                }
                merged.push_back(std::move(row));
                ++result.added;
            }
            if (merged.size() == stored)
                continue;
            std::stable_sort(merged.begin(), merged.end(),
                             [](const auto &a, const auto &b) { return a.time < b.time; });
            Statement remove(db, "DELETE FROM samples WHERE rowid = ?");
            for (qint64 row : replaced) {
                remove.bind(1, row);
                remove.step();
                remove.reset();
            }
            Statement insert(db, "INSERT INTO samples VALUES(?, ?, ?, ?, ?, ?)");
            for (std::size_t start = 0; start < merged.size(); start += EntriesPerPack) {
                SamplePack pack;
                for (std::size_t i = start; i < std::min(merged.size(), start + EntriesPerPack);
                     ++i) {
                    pack.add(merged[i]);
                }
                const QByteArray packed = SamplePack::compress(pack.bytes());
                insert.bind(1, ids[id])
                    .bind(2, pack.firstTime())
                    .bind(3, pack.lastTime())
                    .bind(4, pack.count())
                    .bind(5, packed.isEmpty() ? 0 : 1)
                    .bind(6, packed.isEmpty() ? pack.bytes() : packed);
                if (insert.step() != SQLITE_DONE)
                    throw Exception(openMessage(storePath, errorOf(db)));
                insert.reset();
            }
        }
        if (!exec(db, "COMMIT"))
            throw Exception(openMessage(storePath, errorOf(db)));
    } catch (...) {
        exec(db, "ROLLBACK");
        sqlite3_close(db);
        ::close(lockFd);
        throw;
    }
    sqlite3_close(db);
    ::close(lockFd);
    return result;
}

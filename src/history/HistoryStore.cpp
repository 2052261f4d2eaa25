#include "HistoryStore.h"

#include "PortNames.h"

#include "PartSummary.h"

#include "DiskSpace.h"
#include "Exception.h"
#include "FileLimits.h"
#include "SqliteStatement.h"
#include "StoreFile.h"
#include "StoreTables.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

using storefile::errorOf;
using storefile::exec;
using storefile::openFailure;
using storetables::EntriesPerPart;

namespace
{
constexpr qint64 DayMs = 24 * 3600 * 1000LL;
constexpr qsizetype PendingLimit = 32 << 20;
constexpr int RawPartsKept = 64; // per field, before they are merged
// What a write of the store may need at once: a few pages with their
// journal frames. Less room than this left is no room.
constexpr quint64 StorePageRoom = 64 * 1024;

// Whether the disk holding the store has no room left to speak of (for
// this user: what is kept for root does not count).
bool diskFull(const QString &path)
{
    const auto disk = diskspace::of(QFileInfo(path).absolutePath());
    return disk && disk->available < StorePageRoom;
}

// Why a write failed, in words, and whether for want of room that may come
// back (a full disk or quota, the file size limit): the store pauses then.
// SQLite says "disk I/O error" for the file size limit and "database or disk
// is full" for a full disk (a journal or WAL write, a commit, the shared
// memory grown, a journal that cannot be made), and the system's error
// behind them is often gone by the time SQLite keeps it, so the limit and
// the disk are looked at too. Read before anything else is run on the
// connection.
struct WriteFailure {
    QString reason;
    bool noRoom = false;
};

WriteFailure writeFailureOf(sqlite3 *db, const QString &path)
{
    if (!db)
        return {errorOf(db)};
    const int code = sqlite3_extended_errcode(db) & 0xff;
    const int system = sqlite3_system_errno(db);
    // The system's error is only that of this failure when it was one of I/O.
    const bool ioError = code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN;
    if (ioError && (filelimits::isFileTooLarge(system) ||
                    filelimits::atFileSizeLimit(path, StorePageRoom)))
        return {QStringLiteral("the file size limit was reached"), true};
    if (ioError && (code == SQLITE_FULL || filelimits::isDiskFull(system) || diskFull(path)))
        return {QStringLiteral("the disk is full"), true};
    return {errorOf(db)};
}

// A transaction a failure left open is rolled back (SQLite may have done so).
void rollBack(sqlite3 *db)
{
    if (db && !sqlite3_get_autocommit(db))
        exec(db, "ROLLBACK");
}

// What the monitor says: it goes on with the history in memory.
QString inMemoryOnly(const QString &failure)
{
    return failure + QStringLiteral("\nThe history is kept in memory only.");
}
} // namespace

QString HistoryStore::defaultFolder()
{
    // Where Qt's folder comes from HOME, it takes / for an unset or empty
    // one: the stores would be made in /.local/share (by root, really
    // there). Windows' comes from the profile's known folders.
    const QString folder =
        QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    if (folder == QStringLiteral("/.local/share"))
        throw Exception(QStringLiteral("The history stores' folder would be "
                                       "/.local/share/vesk-monitor: HOME is not set. Set HOME "
                                       "or XDG_DATA_HOME, or give --history-dir."));
    // $XDG_DATA_HOME, else ~/.local/share.
    return folder + QStringLiteral("/vesk-monitor");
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
        storefile::makeFolderOf(path);
        m_lock.emplace(path);
    } catch (const Busy &busy) {
        throw Busy(inMemoryOnly(busy.message()));
    } catch (const Exception &error) {
        throw Exception(inMemoryOnly(error.message()));
    }
    try {
        storefile::refuseForeignFiles(path);
        if (storefile::open(storefile::withFolderResolved(path), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                SQLITE_OPEN_NOFOLLOW) != SQLITE_OK)
            throw Exception(openFailure(path, writeFailureOf(m_db, path).reason));
        sqlite3_busy_timeout(m_db, 2000);
        for (std::size_t id = 0; id < m_local.size(); ++id)
            m_local[id].clear(0);
        try {
            // A disk without room for the tables pauses the store; they are
            // made once there is room.
            m_madeAtOpening = make();
        } catch (const Exception &error) {
            throw Exception(openFailure(path, error.message()));
        }
        if (m_madeAtOpening && m_options.restore)
            restore(history, m_db);
    } catch (const Exception &error) {
        sqlite3_close(m_db);
        m_lock.reset();
        throw Exception(inMemoryOnly(error.message()));
    } catch (...) {
        sqlite3_close(m_db);
        m_lock.reset();
        throw;
    }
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
    m_lock.reset();
}

namespace
{
// A stored part as restoring reads it: its summary, or its samples whole.
struct EarlierPart {
    int field; // the field's id in the store
    qint64 row, first, last, count;
    bool summarized;
    PartSummary summary;
    int packing;
    QByteArray data;
};

// What restoring gives back: parts that end from `cutoff` on; a part past
// `future` is damage (or a clock that was far ahead): it would pull every
// new time forward to its own.
struct RestoreSpan {
    qint64 cutoff;
    qint64 future;
};

RestoreSpan restoreSpan(int keepDays)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    return {keepDays > 0 ? now - qint64(keepDays) * DayMs : std::numeric_limits<qint64>::min(),
            now + 3600'000};
}

// The compacted parts as their summaries, the newest that fit `budget`
// bytes of memory; one partly older than the cutoff is read whole, to leave
// that out.
void readSummaries(sqlite3 *db, qint64 cutoff, std::size_t budget, std::vector<EarlierPart> &parts)
{
    // A summary takes about 230 bytes in memory.
    Statement summarized(db,
                         "SELECT field, rowid, first_time, last_time, count, low, high, "
                         "last_number, last_is_end, held_ms, in_band_ms FROM samples WHERE "
                         "held_ms IS NOT NULL AND last_time >= ? ORDER BY last_time DESC LIMIT ?");
    summarized.bind(1, cutoff).bind(2, qint64(budget / 256));
    while (summarized && summarized.step() == SQLITE_ROW) {
        EarlierPart part{int(summarized.integer(0)),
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
            Statement data(db, "SELECT packing, data FROM samples WHERE rowid = ?");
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

// The parts without a summary (the newest second's, or a store of the first
// version), newest first as many as fit `budget`. Returns 1 when the file
// itself is damaged past what was read, else 0.
int readUnsummarized(sqlite3 *db, qint64 cutoff, std::size_t budget,
                     std::vector<EarlierPart> &parts)
{
    // Packed parts take about a tenth of what they take in memory.
    Statement whole(db, "SELECT field, rowid, first_time, last_time, count, packing, data "
                        "FROM samples INDEXED BY samples_unsummed WHERE held_ms IS NULL "
                        "AND last_time >= ? "
                        "ORDER BY last_time DESC");
    whole.bind(1, cutoff);
    std::size_t bytes = 0;
    int step = SQLITE_DONE;
    while (whole && (step = whole.step()) == SQLITE_ROW) {
        bytes += std::size_t(whole.blob(6).size()) * 10;
        if (bytes > budget)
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
    return step != SQLITE_DONE && step != SQLITE_ROW ? 1 : 0;
}

// A part whose times or summary cannot be so.
bool isDamaged(const EarlierPart &part, qint64 future)
{
    if (part.last > future || part.count <= 0 || part.last < part.first)
        return true;
    const PartSummary &summary = part.summary;
    return part.summarized && (part.count > EntriesPerPart * 64 || summary.heldMs < 0 ||
                               summary.heldMs > part.last - part.first || summary.inBandMs < 0 ||
                               summary.inBandMs > summary.heldMs ||
                               (summary.hasNumber() && !(summary.low <= summary.high)));
}

// Where each field's restored samples ended, and whether with an end.
struct FieldEnds {
    std::array<qint64, boardfields::Count> lastEntry{};
    std::array<bool, boardfields::Count> ended{};
};

// The parts, oldest first per field, into the history. Returns how many
// were damaged and skipped.
int giveBack(const std::vector<EarlierPart> &parts, const storetables::FieldIds &fieldIds,
             const RestoreSpan &span, ReadingHistory &history, FieldEnds &ends)
{
    int damaged = 0;
    for (const EarlierPart &part : parts) {
        const auto known = std::find(fieldIds.begin(), fieldIds.end(), part.field);
        if (known == fieldIds.end())
            continue; // a field of another version of the program
        const auto id = boardfields::FieldId(known - fieldIds.begin());
        if (isDamaged(part, span.future)) {
            ++damaged;
            continue;
        }
        if (part.summarized) {
            if (history.series(id).lastConfirmed() > part.first) {
                ++damaged; // overlaps what came before it
                continue;
            }
            history.restorePart(id, part.row, part.first, part.last, int(part.count), part.summary);
            ends.lastEntry[id] = part.last;
            ends.ended[id] = part.summary.lastIsEnd;
            continue;
        }
        const bool whole =
            SamplePack::readStored(part.packing, part.first, part.last, part.count, part.data,
                                   [&](const SamplePack::Entry &entry) {
                                       if (entry.time < span.cutoff)
                                           return;
                                       ends.lastEntry[id] = entry.time;
                                       ends.ended[id] = entry.kind == SamplePack::Kind::End;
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
    return damaged;
}

// Each field's value ends where it was last confirmed: the monitor was not
// running since.
void restoreConfirmations(sqlite3 *db, const storetables::FieldIds &fieldIds,
                          const RestoreSpan &span, const FieldEnds &ends, ReadingHistory &history)
{
    Statement held(db, "SELECT field, time FROM confirmed");
    while (held && held.step() == SQLITE_ROW) {
        const auto known = std::find(fieldIds.begin(), fieldIds.end(), held.integer(0));
        if (known == fieldIds.end())
            continue;
        const auto id = std::size_t(known - fieldIds.begin());
        if (!ends.ended[id] && held.integer(1) >= ends.lastEntry[id] &&
            held.integer(1) <= span.future)
            history.restoreConfirmed(boardfields::FieldId(id), held.integer(1));
    }
}
} // namespace

// The earlier runs, oldest first per field: compacted parts as their
// summaries (the newest that fit the memory given to them), the parts
// without one read whole, as many as fit; each field's value held until
// its last confirmation.
void HistoryStore::restore(ReadingHistory &history, sqlite3 *db)
{
    const RestoreSpan span = restoreSpan(m_options.keepDays);
    std::vector<EarlierPart> parts;
    readSummaries(db, span.cutoff, m_options.summaryBudget, parts);
    int damaged = readUnsummarized(db, span.cutoff, m_options.restoreBudget, parts);
    std::sort(parts.begin(), parts.end(), [](const EarlierPart &a, const EarlierPart &b) {
        return std::tie(a.field, a.first, a.row) < std::tie(b.field, b.first, b.row);
    });
    FieldEnds ends;
    damaged += giveBack(parts, m_fieldIds, span, history, ends);
    restoreConfirmations(db, m_fieldIds, span, ends, history);
    endEarlierRun(history);
    tellDamaged(damaged);
}

// The earlier run ended; the store keeps that end as the history does,
// so that what it keeps and what the history holds stay the same.
void HistoryStore::endEarlierRun(ReadingHistory &history)
{
    for (int id = 0; id < boardfields::Count; ++id) {
        const FieldSeries &series = history.series(boardfields::FieldId(id));
        if (series.isHolding())
            m_local[std::size_t(id)].addEnd(series.lastConfirmed());
        history.restoreEnd(boardfields::FieldId(id));
    }
    batchDone();
}

void HistoryStore::tellDamaged(int damaged)
{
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
    if (!m_madeAtOpening)
        return; // made in this run, if at all: no earlier runs
    // A connection of its own: the writer thread has the store's.
    sqlite3 *db = nullptr;
    if (storefile::open(m_path, &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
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
        // A disk that cannot keep up with a flood, or a pause, drops samples
        // rather than growing memory without end.
        if (!m_failed && m_pendingBytes < PendingLimit) {
            m_pending.push_back({boardfields::FieldId(id), pack.firstTime(), pack.lastTime(),
                                 pack.count(), pack.bytes()});
            m_pendingBytes += pack.bytes().size();
        } else if (!m_failed) {
            m_dropped += pack.count();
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
    std::vector<Batch> batches; // taken, and kept through a pause until committed
    qsizetype taken = 0;        // their bytes, as m_pendingBytes counts them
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
        if (batches.empty())
            batches.swap(m_pending);
        else
            std::move(m_pending.begin(), m_pending.end(), std::back_inserter(batches));
        m_pending.clear();
        taken = m_pendingBytes;
        held = m_held;
        const bool stop = m_stop;
        guard.unlock();
        const bool done = batches.empty() || m_failed || commit(batches, held);
        if (done)
            batches.clear();
        if (m_options.keepDays > 0 && !m_failed && m_made &&
            std::chrono::steady_clock::now() - lastPrune > std::chrono::hours(1)) {
            lastPrune = std::chrono::steady_clock::now();
            dropOld();
        }
        guard.lock();
        if (done)
            m_pendingBytes -= std::exchange(taken, 0);
        m_done = flushes;
        m_written.notify_all();
        if (stop)
            return;
    }
}

// Makes the store's tables (or finds them) and learns what it holds. False
// when the disk has no room for them: paused. Throws Exception with the
// reason of any other failure.
bool HistoryStore::make()
{
    try {
        m_fieldIds = storetables::create(m_db, m_path);
    } catch (const Exception &) {
        const WriteFailure failure = writeFailureOf(m_db, m_path);
        rollBack(m_db);
        if (!failure.noRoom)
            throw Exception(failure.reason);
        pause(failure.reason);
        m_failedForRoom = true;
        return false;
    }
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
    // No journal beside it: no free-space check, as before.
    m_hasJournal = QFileInfo::exists(m_path + QStringLiteral("-wal"));
    m_made = true;
    return true;
}

// True when the batches are done with: committed, or dropped because the
// store has failed. False while paused: they are tried again.
bool HistoryStore::commit(const std::vector<Batch> &batches,
                          const std::array<qint64, boardfields::Count> &held)
{
    FreeSpaceGuard guard;
    {
        std::lock_guard lock(m_mutex);
        guard = m_options.guard;
        if (std::exchange(m_guardChanged, false))
            m_space.forget();
    }
    if (m_hasJournal && !m_space.hasRoom(m_path, guard)) {
        pause(QStringLiteral("the disk holding it has less than 1 GiB or 5 % free"));
        return false;
    }
    // After a write that found no room: tried again once the disk shows some
    // (a size limit shows nowhere: tried each time).
    if (m_failedForRoom && diskFull(m_path))
        return false;
    if (!m_made) {
        try {
            if (!make())
                return false;
        } catch (const Exception &error) {
            fail(error.message());
            return true;
        }
    }
    if (!exec(m_db, "BEGIN"))
        return writeFailed();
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
        if (insert.step() != SQLITE_DONE)
            return writeFailed();
        insert.reset();
    }
    for (std::size_t id = 0; id < held.size(); ++id) {
        if (!held[id])
            continue;
        confirm.bind(1, m_fieldIds[id]).bind(2, held[id]);
        if (confirm.step() != SQLITE_DONE)
            return writeFailed();
        confirm.reset();
    }
    if (!exec(m_db, "COMMIT"))
        return writeFailed();
    resume();
    for (std::size_t id = 0; id < parts.size(); ++id) {
        if (parts[id].isEmpty())
            continue;
        m_rawCounts[id] += parts[id].count();
        ++m_rawParts[id];
    }
    for (std::size_t id = 0; id < m_rawCounts.size(); ++id) {
        if (m_rawCounts[id] >= EntriesPerPart || m_rawParts[id] >= RawPartsKept)
            compact(boardfields::FieldId(id));
    }
    return true;
}

// A write of the transaction failed: it is rolled back. No room is a pause
// (the batches are kept for the next try); anything else gives the store up.
bool HistoryStore::writeFailed()
{
    const WriteFailure failure = writeFailureOf(m_db, m_path);
    rollBack(m_db);
    if (failure.noRoom) {
        pause(failure.reason);
        m_failedForRoom = true;
        return false;
    }
    fail(failure.reason);
    return true;
}

void HistoryStore::pause(const QString &reason)
{
    if (std::exchange(m_paused, true))
        return;
    {
        std::lock_guard lock(m_mutex);
        m_dropped = 0;
    }
    tell(QStringLiteral("The history store %1 is paused: %2. Readings wait in memory (up to "
                        "32 MiB) until there is room again; nothing stored before is harmed.")
             .arg(m_path, reason));
}

void HistoryStore::resume()
{
    m_failedForRoom = false;
    if (!std::exchange(m_paused, false))
        return;
    qint64 dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        dropped = std::exchange(m_dropped, 0);
    }
    tell(dropped == 0
             ? QStringLiteral("The history store %1 goes on storing: its disk has room again. "
                              "What came while it was paused is stored too.")
                   .arg(m_path)
             : QStringLiteral("The history store %1 goes on storing: its disk has room again. "
                              "What came while it was paused is stored too, except %2 samples "
                              "that did not fit in the 32 MiB kept meanwhile (those are in "
                              "memory only).")
                   .arg(m_path)
                   .arg(dropped));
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
        if (packs.empty() || packs.back().count() >= EntriesPerPart)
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
        if (pack.count() >= EntriesPerPart) {
            done = done && storetables::insertPart(m_db, m_fieldIds[field], field, pack);
            continue;
        }
        // Less than a block: one raw part that the next ones join.
        done = done && storetables::insertRaw(m_db, m_fieldIds[field], pack);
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

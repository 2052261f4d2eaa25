#pragma once

#include "Exception.h"
#include "FreeSpaceGuard.h"
#include "ReadingHistory.h"
#include "SamplePack.h"
#include "StoreLock.h"
#include "StoreTables.h"
#include "StoredParts.h"

#include <QFile>
#include <QString>

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

// The history of one device on disk: an SQLite file (WAL journal) that gets
// every sample the in-memory history stores, packed per field, committed at
// least once a second by a thread of its own, so receiving never waits for
// the disk. At opening it gives the earlier runs back to the history.
// A disk that is nearly full, or that fills however fast (also before the
// store is made), or the file size limit pauses it: a failed transaction is
// rolled back and its samples wait in memory (up to PendingLimit) until a
// commit succeeds again. Only other faults give the store up.
// Its tables: see StoreTables.h; read by the commands: StoreExport.h,
// StoreImport.h.
class HistoryStore : public HistorySink
{
public:
    using MessageHandler = std::function<void(const QString &message)>;

    // Refused because another monitor keeps the store: it may be let go.
    using Busy = StoreBusy;

    struct Options {
        int keepDays = 0; // 0: keep all
        FreeSpaceGuard guard;
        // Parts read back whole (about a week when none has a summary yet).
        std::size_t restoreBudget = ReadingHistory::DefaultBudget / 4;
        // Summaries of compacted parts: over a year at one report a second.
        std::size_t summaryBudget = ReadingHistory::DefaultBudget / 2;
        bool restore = true; // read the earlier runs into the history
    };

    // Opens (or creates) the store, refuses one that another program holds
    // (Busy), reads the earlier runs into `history` and starts writing.
    // Throws Exception with the message the user is shown. Messages later on (a
    // damaged part skipped, a pause and its end, a failure) go to onMessage,
    // once each, from the writer thread (a pause at opening from this one).
    HistoryStore(const QString &path, ReadingHistory &history, MessageHandler onMessage,
                 Options options);
    HistoryStore(const QString &path, ReadingHistory &history, MessageHandler onMessage)
        : HistoryStore(path, history, std::move(onMessage), Options())
    {
    }
    ~HistoryStore() override; // commits what was handed over

    void numberStored(boardfields::FieldId field, qint64 time, double value) override;
    void textStored(boardfields::FieldId field, qint64 time, QStringView text) override;
    void ended(boardfields::FieldId field, qint64 time) override;
    void batchDone() override;

    // Reads the earlier runs into `history` now, for a store opened without
    // (Options::restore false): the window does so once it is shown. Before
    // anything new is recorded, so times stay in order.
    void restoreInto(ReadingHistory &history);

    // Waits until everything handed over so far is committed (or dropped).
    void flush();
    // How much room the disk must keep; checked before each commit.
    void setFreeSpaceGuard(const FreeSpaceGuard &guard);
    QString path() const { return m_path; }

    // Where the stores live: $XDG_DATA_HOME/vesk-monitor (~/.local/share/...).
    // Throws Exception when neither XDG_DATA_HOME nor HOME is set.
    static QString defaultFolder();
    // The store's file for a port: its device path with / as _ and every
    // character but [-.A-Za-z0-9_] as _ (a by-id name keeps the device's
    // identity across replugs), ".sqlite" added.
    static QString fileFor(const QString &folder, const QString &port);

private:
    struct Batch {
        boardfields::FieldId field;
        qint64 firstTime;
        qint64 lastTime;
        int count;
        QByteArray bytes;
    };
    void restore(ReadingHistory &history, sqlite3 *db);
    void endEarlierRun(ReadingHistory &history);
    void tellDamaged(int damaged);
    void writerMain();
    bool make();
    bool commit(const std::vector<Batch> &batches,
                const std::array<qint64, boardfields::Count> &held);
    bool writeFailed();
    void pause(const QString &reason);
    void resume();
    void compact(boardfields::FieldId field);
    void dropOld();
    void tell(const QString &message);
    void fail(const QString &what);

    QString m_path;
    const ReadingHistory &m_history;
    ReadingHistory *m_reader; // reads blocks back through m_parts
    MessageHandler m_onMessage;
    Options m_options;
    sqlite3 *m_db = nullptr;
    std::optional<StoreLock> m_lock;
    bool m_hasJournal = false; // its disk is checked for room (none: nothing to check)
    bool m_madeAtOpening = false; // its tables were there or made when it was opened
    bool m_made = false;          // on the writer thread once it runs
    bool m_paused = false;        // on the writer thread
    bool m_failedForRoom = false; // the pause came from a write that failed
    storetables::FieldIds m_fieldIds{};
    std::array<qint64, boardfields::Count> m_rawCounts{}; // uncompacted entries, per field
    std::array<qint64, boardfields::Count> m_rawParts{};  // and the parts they are in

    // On the receiving thread.
    std::array<SamplePack, boardfields::Count> m_local;

    std::mutex m_mutex; // guards the fields below
    std::condition_variable m_wake, m_written;
    std::vector<Batch> m_pending;
    qsizetype m_pendingBytes = 0; // pending, and taken by the writer but not yet committed
    qint64 m_dropped = 0;         // samples past the limit since the pause began
    std::array<qint64, boardfields::Count> m_held{}; // last confirmation of each held value
    quint64 m_flushes = 0, m_done = 0;
    bool m_stop = false;
    bool m_failed = false;
    bool m_guardChanged = false;
    std::thread m_writer;
    FreeSpaceWatch m_space;
    StoredParts m_parts;
    bool m_toldUnreadable = false; // on the thread that draws
};

#pragma once

#include "AppendFile.h"
#include "FreeSpaceGuard.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A file that is only ever appended to, written by a thread of its own: the
// caller hands bytes over and goes on, the writer puts them in the file at
// least once a second (sooner when much is waiting) and when the file goes,
// so a slow or full disk never holds up the caller. A disk that is nearly
// full (FreeSpaceGuard) or that fills, however fast, pauses the writer: rows
// wait in memory, up to HoldAtMost, and go in once there is room again. Any
// other failure to write is told once, through the handler (called on the
// writer thread); what comes after it is dropped and the file is let go.
// Nothing already in the file is ever touched, except that a row cut off by
// a failed write is taken back.
//
// What is handed over is rows, each ended by a line feed and holding none
// inside: the file always ends after a whole row.
class AppendOnlyFile
{
public:
    // Each write() ends on a row's end and holds at most this much (or one
    // longer row alone): a kill can stop a write partway, and then only the
    // last row of a small write is cut, at the end of the file.
    static constexpr qsizetype MaxWrite = 64 * 1024;
    // What a pause keeps in memory; rows past it are dropped and counted.
    static constexpr qsizetype HoldAtMost = 4 << 20;

    // The texts the user is shown; %1 is the path, %2 the system's reason.
    struct Messages {
        QString cannotOpen;
        QString cannotWrite;
        QString endedCutRow; // the file ended inside a row, which was ended first
        QString paused;      // %2: why (the disk nearly full, full, the size limit)
        QString resumed;     // there is room again: every row kept meanwhile is in
        QString resumedWithLoss; // and %2 rows that did not fit in memory are not
    };
    // Told failures and notices.
    using FailureHandler = std::function<void(const QString &message)>;

    // Throws Exception with messages.cannotOpen when the file cannot be
    // opened (or created) for appending, or is neither a regular file nor a
    // character device (a terminal is no log). `header` goes ahead of the
    // first rows written into a file that was empty. In a file of `quoted`
    // rows (CSV), a cut row left inside a quote gets its quote closed too, so
    // it cannot swallow the rows after it.
    AppendOnlyFile(const QString &path, Messages messages, FailureHandler onFailure,
                   QByteArray header = {}, bool quoted = false);
    ~AppendOnlyFile(); // writes out what was handed over
    AppendOnlyFile(const AppendOnlyFile &) = delete;
    AppendOnlyFile &operator=(const AppendOnlyFile &) = delete;

    // Queues the bytes for the writer; dropped once writing has failed.
    void handOver(QByteArrayView bytes);

    // Waits until everything handed over so far is written (or failed).
    void flush();

    // The room a regular file's disk must keep; below it, writing pauses.
    void setFreeSpaceGuard(const FreeSpaceGuard &guard);

    QString path() const { return m_path; }

private:
    // Why writing is paused: the file's disk has less room than the guard
    // asks for, or a write failed for want of room.
    enum class Pause { None, NearlyFull, DiskFull, SizeLimit };

    void writerMain();
    void take(QByteArray &bytes);
    void writeOut(const FreeSpaceGuard &guard);
    bool mayTry(const FreeSpaceGuard &guard);
    void pause(Pause why);
    void resume();
    void fail(const QString &reason);
    void tell(const QString &message) const;

    QString m_path;
    Messages m_messages;
    FailureHandler m_onFailure;

    // The writer thread's own once it runs.
    std::unique_ptr<AppendFile> m_file; // closed at a failure, which gives up the lock
    QByteArray m_lead; // the header, or the line feed ending a cut row: ahead of the first rows
    bool m_leadEndsCutRow = false;
    FreeSpaceWatch m_room;
    QByteArray m_held;        // rows taken from the callers, not yet in the file
    qsizetype m_heldLead = 0; // of them, the lead's bytes at the front
    Pause m_pause = Pause::None;
    qint64 m_dropped = 0; // rows dropped during this pause

    std::mutex m_mutex; // guards the fields below
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QByteArray m_pending;
    quint64 m_flushes = 0; // flushes asked for
    quint64 m_done = 0;    // of them, written (or dropped after a failure)
    FreeSpaceGuard m_guard;
    bool m_guardChanged = false;
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_writer;
};

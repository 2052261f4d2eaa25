#pragma once

#include "AppendOnlyFile.h"
#include "LineSink.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <functional>

// A file that gets every finished line as it is received, each prefixed by
// its receive time (ISO 8601 with milliseconds and the UTC offset) and a tab,
// ended by a line feed; one character per byte, as received.
//
// The receive path only copies lines into a buffer; a thread of the log's
// own writes them out at least once a second and when the log goes, so a
// slow or full disk never holds up receiving. A failure is told once,
// through the handler (called on the writer thread), and logging stops;
// nothing already in the file is touched: the file is only appended to. The
// handler also tells of a cut last row ended before the first line, and of
// a pause while the disk is nearly full or full (see AppendOnlyFile).
class LineLog : public LineSink
{
public:
    using FailureHandler = std::function<void(const QString &message)>;

    // Throws Exception with the message the user is shown when the file
    // cannot be opened for appending.
    LineLog(const QString &path, FailureHandler onFailure);
    ~LineLog() override; // writes out what is buffered
    LineLog(const LineLog &) = delete;
    LineLog &operator=(const LineLog &) = delete;

    // Lines of one delivery share its receive time.
    void beginDelivery(qint64 receivedAt) override;
    void beginDelivery() { beginDelivery(QDateTime::currentMSecsSinceEpoch()); } // received now
    void beginDelivery(const QDateTime &receivedAt); // shown in its own time zone
    void append(QStringView line) override;
    void endDelivery() override; // hands the delivery's lines to the writer

    // Hands over and waits until everything so far is written (or failed).
    void flush();

    // Writing pauses while the disk holding the file has less room than this
    // (lines wait in memory meanwhile).
    void setFreeSpaceGuard(const FreeSpaceGuard &guard);

    QString path() const { return m_file.path(); }
    // The moment in local time, ISO 8601 with milliseconds and the offset:
    // 2026-12-16T03:21:27.042+01:00.
    static QByteArray timeStamp(qint64 msecsSinceEpoch);
    static QByteArray timeStamp(const QDateTime &time); // in its own time zone

private:
    AppendOnlyFile m_file;
    QByteArray m_prefix;
    QByteArray m_local; // this delivery's lines, on the receiving thread only
};

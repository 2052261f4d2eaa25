#pragma once

#include "AppendOnlyFile.h"
#include "ReadingCsv.h"
#include "ReadingListener.h"

#include <QString>
#include <QStringView>

#include <functional>

// A CSV file of the values the board's fields take, one row each, as
// ReadingCsv writes them, with the delivery's time.
//
// Rows are built on the calling thread and handed to a writer of the log's
// own at endWrites, so floods of readings never wait for the disk. The file
// is only appended to; a new (empty) one gets the header first. A failure
// to write is told once, through the handler (called on the writer thread),
// and logging stops; so are a cut last row ended before the first row and a
// pause while the disk is nearly full or full (see AppendOnlyFile).
class ReadingLog : public ReadingListener
{
public:
    using FailureHandler = std::function<void(const QString &message)>;

    // Throws Exception with the message the user is shown when the file
    // cannot be opened for appending.
    ReadingLog(const QString &path, FailureHandler onFailure);
    ~ReadingLog() override; // writes out what is buffered

    void beginWrites(qint64 msecsSinceEpoch) override;
    void readingWritten(boardfields::FieldId field, double value) override;
    void markWritten(boardfields::FieldId field, bool on) override;
    void textWritten(boardfields::FieldId field, QStringView text) override;
    void endWrites() override; // hands the rows over; harmless when called again

    // An alarm raised or cleared at `time`: field "Alarm" and the board
    // field's name (AlarmLblTemp3), value "raised" or "cleared".
    void alarm(qint64 time, QByteArrayView field, bool raised);

    // Hands over and waits until everything so far is written (or failed).
    void flush();

    // Writing pauses while the disk holding the file has less room than this
    // (rows wait in memory meanwhile).
    void setFreeSpaceGuard(const FreeSpaceGuard &guard);

    QString path() const { return m_file.path(); }

private:
    AppendOnlyFile m_file;
    ReadingCsv m_rows; // this delivery's rows, on the calling thread only
};

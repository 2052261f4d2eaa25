#pragma once

#include "BoardFields.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

class QIODevice;

// Reads back the rows ReadingCsv writes (the reading log, the trends'
// export): the same instant, the same double for a reading's text, 1 or 0
// for a mark, a text as it was before quoting and the formula guard.
//
// The file comes in pieces of any size (feed) so a log of many gigabytes
// never has to be held whole; only a row that is not yet complete is kept,
// and never more than rowAtMost bytes of it. A row that does not read (an
// unknown field, a bad time or value, too many or too few columns, a stray
// quote, a last row cut short by the end of the file) is skipped and
// counted, the first few with their line and reason, and the rows around it
// are kept: when a damaged row runs over several lines (an opened quote that
// is never closed), only its first line is dropped and reading goes on with
// the next.
//
// The header line is skipped; a file without one is read all the same when
// its first row reads.
//
// A text written starting with an apostrophe and then one of = + - @, tab
// or CR reads without the apostrophe, as the writer guards such texts; a
// text that itself started so (rare: "'=x") cannot be told from a guarded
// one and loses its apostrophe.
class ReadingCsvReader
{
public:
    struct Row {
        qint64 msecsSinceEpoch = 0;
        boardfields::FieldId field = 0;
        boardfields::Kind kind = boardfields::Kind::Reading; // the field's
        double value = 0; // a reading; a mark's 1 (ON) or 0 (OFF); 0 for a text
        QString text;     // a text's only
    };

    struct Problem {
        qint64 line = 0; // the row's first line, counting the header as line 1
        QString reason;  // e.g. "unknown field LblFoo"
    };

    using RowHandler = std::function<void(const Row &row)>;

    static constexpr qsizetype DefaultRowAtMost = 1024 * 1024;
    static constexpr int ProblemsKept = 5;

    // Each row read is handed to onRow as soon as it is complete.
    explicit ReadingCsvReader(RowHandler onRow, qsizetype rowAtMost = DefaultRowAtMost);

    // The next bytes of the file, split anywhere.
    void feed(QByteArrayView bytes);
    // The file has ended: a last row without its line end is damaged.
    void finish();

    // The whole of a file or buffer, a chunk at a time, then finish().
    // Throws Exception with the message the user is shown when it cannot be read.
    void read(QIODevice &device, qsizetype chunkSize = 1024 * 1024);

    qint64 rowCount() const { return m_rowCount; }
    qint64 skippedCount() const { return m_skippedCount; }
    const QList<Problem> &problems() const { return m_problems; } // the first ProblemsKept

    // E.g. "3 rows skipped (first: line 17: unknown field LblFoo)"; empty when none were.
    QString skippedSummary() const;

private:
    void process();
    // False when the record (its lines without the last line feed) is damaged.
    bool handleRecord(QByteArrayView record, qint64 line);
    bool readRow(QByteArrayView record, QString &reason);
    bool splitFields(QByteArrayView record, QString &reason);
    bool readTime(QByteArrayView text, qint64 &msecs);
    void skip(qint64 line, const QString &reason);
    void skipFirstLine(qsizetype lineFeed);

    RowHandler m_onRow;
    qsizetype m_rowAtMost;
    std::array<QByteArray, boardfields::Count> m_names;

    QByteArray m_buffer; // from the start of the incomplete row
    qsizetype m_rowStart = 0;
    qsizetype m_scanned = 0; // of the incomplete row, looking for its end
    bool m_inQuotes = false;
    bool m_discarding = false; // the rest of a line too long to keep
    bool m_atStart = true;     // the header (or first row) is still to come
    qint64 m_line = 1;         // of m_buffer's row at m_rowStart

    std::array<QByteArrayView, 3> m_fields; // of the row being read
    std::array<QByteArray, 3> m_unquoted;   // room for quoted fields

    QByteArray m_stamp; // the last time read, and its instant
    qint64 m_stampMsecs = 0;

    qint64 m_rowCount = 0;
    qint64 m_skippedCount = 0;
    QList<Problem> m_problems;
};

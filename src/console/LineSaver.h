#pragma once

#include "LineStore.h"

#include "UserFile.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Writes lines held to a file exactly as received, one byte per character,
// each line ended by CR LF, in steps so that receiving goes on meanwhile.
// The file is written under a temporary name and renamed only when whole, so
// a failed or cancelled save never leaves a partial file under the name
// chosen; what is there is dealt with as UserFile does (a FIFO or a device
// written in place, another user's file or link refused). Memory stays the
// same whatever the size saved.
class LineSaver
{
public:
    // Lines first..last (inclusive); the first starts at firstColumn and the
    // last ends before endColumn (-1: at its end), as a selection does.
    struct Range {
        qsizetype first = 0;
        int firstColumn = 0;
        qsizetype last = -1;
        int endColumn = -1;
    };
    static Range everything(const LineStore &lines) { return {0, 0, lines.size() - 1, -1}; }

    // Throws Exception with the message the user is shown.
    LineSaver(const LineStore &lines, const QString &path, Range range);

    // Writes about `budgetBytes`; true when every line is written.
    bool step(const LineStore &lines, qint64 budgetBytes);
    void commit(); // throws; the file appears under its name
    void cancel() noexcept;

    qsizetype linesDone() const { return m_next - m_range.first; }
    qsizetype linesTotal() const { return m_range.last - m_range.first + 1; }
    QString path() const { return m_file->path(); }

private:
    void writeOut(); // the buffer, into the temporary file
    [[noreturn]] void fail(const QString &reason);

    std::unique_ptr<UserFile> m_file;
    Range m_range;
    qsizetype m_next;
    QByteArray m_buffer;
};

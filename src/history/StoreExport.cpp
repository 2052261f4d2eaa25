/*
 * Reads stored histories straight from their SQLite files and turns them into CSV. readInOrder
 * merges the parts of all fields into one sequence by time and hands each sample to a callback;
 * write() sits on top of it and gives the rows out in pieces, so a long history is not held in
 * memory whole. storeFor picks the file to read, by port or as the only one in the folder that
 * counts as a history, which it finds out through readTimes.
 */
#include "StoreExport.h"

#include "Exception.h"
#include "HistoryStore.h"
#include "ReadingCsv.h"
#include "SqliteStatement.h"
#include "StoreFile.h"
#include "StoreTables.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace storeexport
{
namespace
{
constexpr qsizetype PieceBytes = 1 << 20;
using storefile::errorOf;
using storefile::openFailure;
using storefile::openForReading;
using storetables::fieldNamed;
} // namespace

void readTimes(const QString &path, qint64 &first, qint64 &last)
{
    sqlite3 *db = openForReading(path);
    {
        Statement times(db, "SELECT min(first_time), max(last_time), count(*) FROM samples");
        if (!times || times.step() != SQLITE_ROW) {
            const QString reason = errorOf(db);
            sqlite3_close(db);
            throw Exception(openFailure(path, reason));
        }
        // Over an empty table min and max are NULL and would read as 0, so the count decides.
        // Without samples `first` and `last` keep what the caller put in them, which storeFor
        // relies on.
        if (times.integer(2) > 0) {
            first = times.integer(0);
            last = times.integer(1);
        }
    }
    // The block above has finalized its statement by now; sqlite3_close refuses a connection that
    // still has one.
    sqlite3_close(db);
}

// Hands on the samples from `from` to `to`, both included, and returns how many damaged parts were
// left out. Samples may already have gone to `take` when an exception comes out, including one
// thrown by `take` itself.
int readInOrder(const QString &path, qint64 from, qint64 to,
                const std::function<void(const StoredSample &)> &take)
{
    sqlite3 *db = openForReading(path);
    // One cursor per field over its parts in time order; the next sample is
    // the earliest of the cursors' (the lower field first at one time).
    struct Cursor {
        boardfields::FieldId field;
        // Held by pointer because a Statement can be neither copied nor moved, while cursors move
        // about in the vector.
        std::unique_ptr<Statement> parts;
        // The wanted samples of one part; the next part is unpacked only when these are used up,
        // so at most one part per field is in memory.
        std::vector<SamplePack::Entry> entries;
        std::size_t next = 0;
    };
    // A cursor in here has a sample waiting at `next`, which lets the merge below index without a
    // check.
    std::vector<Cursor> cursors;
    int damaged = 0;
    // Goes on to the next part until one yields a sample or the rows run out. Parts that are
    // damaged, or hold nothing but ends within the range, are passed over.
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
                                            // A part may reach over either edge of the range, so
                                            // its samples are checked one by one. Ends are left
                                            // out, as they carry no value.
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
            // Parts are looked up by the id this file gives the field, while the cursor carries
            // the program's own id, found by name. For a range of 100 to 200, a part from 210 on
            // is not selected, one from 20 to 90 is skipped in refill, and one from 50 to 120 is
            // unpacked.
            parts->bind(1, fields.integer(0)).bind(2, to);
            Cursor cursor{boardfields::FieldId(field), std::move(parts), {}, 0};
            if (refill(cursor))
                cursors.push_back(std::move(cursor));
        }
        while (!cursors.empty()) {
            std::size_t earliest = 0;
            for (std::size_t c = 1; c < cursors.size(); ++c) {
                // The strict comparison keeps the earlier cursor at equal times: with samples
                // waiting at 1000, 900 and 900, the second is taken.
                if (cursors[c].entries[cursors[c].next].time <
                    cursors[earliest].entries[cursors[earliest].next].time)
                    earliest = c;
            }
            Cursor &cursor = cursors[earliest];
            take({cursor.field, std::move(cursor.entries[cursor.next])});
            // Refilling waits until the part's last sample has been handed on. Erasing makes the
            // `cursor` reference invalid, so nothing may use it after this.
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

int write(const QString &storePath, qint64 from, qint64 to,
          const std::function<void(const QByteArray &rows)> &out)
{
    ReadingCsv csv;
    csv.rows().append(ReadingCsv::Header);
    const int damaged = readInOrder(storePath, from, to, [&](const StoredSample &sample) {
        csv.setTime(sample.entry.time);
        // The field's kind picks the row's form, not the entry's: readings and marks are both
        // stored as numbers.
        switch (boardfields::info(sample.field).kind) {
        case boardfields::Kind::Reading:
            csv.reading(sample.field, sample.entry.value);
            break;
        case boardfields::Kind::Mark:
            csv.mark(sample.field, sample.entry.value != 0);
            break;
        case boardfields::Kind::Text:
            csv.text(sample.field, sample.entry.text);
            break;
        }
        // Checked after a whole sample, so a piece does not end inside a row; it may run a little
        // over PieceBytes.
        if (csv.rows().size() >= PieceBytes) {
            out(csv.rows());
            csv.clear();
        }
    });
    if (!csv.rows().isEmpty())
        out(csv.rows());
    return damaged;
}

QString storeFor(const QString &folder, const QString &port)
{
    if (!port.isEmpty())
        return HistoryStore::fileFor(folder, port);
    // A store without a reading (made for a port that then never reported)
    // is no device's history.
    QStringList stores;
    for (const QString &name :
         QDir(folder).entryList({QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name)) {
        constexpr qint64 None = std::numeric_limits<qint64>::min();
        // The marker survives readTimes only when the store has no samples, which keeps that store
        // off the list below.
        qint64 first = None, last = None;
        try {
            readTimes(QDir(folder).filePath(name), first, last);
        } catch (const Exception &) {
            first = 0; // unreadable: the export says why once it is named
        }
        if (first != None)
            stores.append(name);
    }
    // Unreadable stores count here as well: one good store beside an unreadable one is already a
    // choice the user has to make.
    if (stores.size() == 1)
        return QDir(folder).filePath(stores.front());
    if (stores.isEmpty())
        throw Exception(QStringLiteral("No history is stored in %1.").arg(folder));
    QStringList names;
    // Cuts off only the last suffix, so a.b.sqlite is listed as a.b.
    for (const QString &store : stores)
        names.append(QFileInfo(store).completeBaseName());
    throw Exception(
        QStringLiteral("Several devices have a history in %1; name one with --port: %2.")
            .arg(folder, names.join(QStringLiteral(", "))));
}
} // namespace storeexport

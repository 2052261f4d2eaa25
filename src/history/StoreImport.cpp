#include "StoreImport.h"

#include "Exception.h"
#include "FieldSeries.h"
#include "ReadingCsvReader.h"
#include "SamplePack.h"
#include "SqliteStatement.h"
#include "StoreFile.h"
#include "StoreLock.h"
#include "StoreTables.h"
#include "UserFile.h"

#include <QDateTime>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace storeimport
{
using storefile::errorOf;
using storefile::exec;
using storefile::makeFolderOf;
using storefile::openFailure;
using storefile::refuseForeignFiles;
using storefile::withFolderResolved;
using storetables::EntriesPerPart;
using storetables::insertPart;

namespace
{
// One field's rows of a log, oldest first, merged into what the store holds
// over their time: a row already there (or twice in the log) is not added
// again. Throws Exception.
void mergeRows(sqlite3 *db, const QString &storePath, qint64 fieldId, boardfields::FieldId field,
               std::vector<SamplePack::Entry> &rows, Result &result)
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
    for (std::size_t start = 0; start < merged.size(); start += EntriesPerPart) {
        SamplePack pack;
        for (std::size_t i = start; i < std::min(merged.size(), start + EntriesPerPart); ++i)
            pack.add(merged[i]);
        if (!insertPart(db, fieldId, field, pack))
            throw Exception(openFailure(storePath, errorOf(db)));
    }
}

// A file named by mistake (a line log, a store, a picture) would only be
// counted as skipped rows after an empty store had been made for it: it is
// refused by its first line, before anything is made.
void refuseWhatIsNoReadingLog(QFile &csv, const QString &csvPath)
{
    const QByteArray start = csv.peek(ReadingCsvReader::DefaultRowAtMost);
    const qsizetype end = start.indexOf('\n');
    ReadingCsvReader first([](const ReadingCsvReader::Row &) {});
    first.feed(QByteArrayView(start).first(end < 0 ? start.size() : end + 1));
    first.finish();
    if (start.isEmpty() || first.skippedCount() > 0)
        throw Exception(QStringLiteral("%1 is not a reading log (as --log writes): %2.")
                            .arg(csvPath,
                                 start.isEmpty() ? QStringLiteral("it is empty")
                                                 : QStringLiteral("its first line is neither the "
                                                                  "header time,field,value nor "
                                                                  "a reading")));
}
} // namespace

Result importLog(const QString &storePath, const QString &csvPath)
{
    QFile csv(csvPath);
    try {
        userfile::openForReading(csv); // a FIFO or a device never holds it
    } catch (const Exception &error) {
        throw Exception(
            QStringLiteral("The log %1 cannot be read: %2.").arg(csvPath, error.message()));
    }
    refuseWhatIsNoReadingLog(csv, csvPath);
    makeFolderOf(storePath);
    const StoreLock lock(storePath);
    sqlite3 *db = nullptr;
    Result result;
    // The log is merged a piece at a time, all in one transaction: memory
    // stays bounded however long the log, and a log that cannot be read
    // leaves the store as it was.
    constexpr std::size_t RowsPerPiece = 256 * 1024;
    std::array<std::vector<SamplePack::Entry>, boardfields::Count> imported;
    std::size_t pending = 0;
    qint64 lastTime = std::numeric_limits<qint64>::min();
    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600'000;
    qint64 fromTheFuture = 0;
    storetables::FieldIds ids{};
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
        if (storefile::open(withFolderResolved(storePath), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW) !=
            SQLITE_OK)
            throw Exception(openFailure(storePath, errorOf(db)));
        ids = storetables::create(db, storePath);
        if (!exec(db, "BEGIN"))
            throw Exception(openFailure(storePath, errorOf(db)));
        reader.read(csv);
        mergePending();
        if (!exec(db, "COMMIT"))
            throw Exception(openFailure(storePath, errorOf(db)));
    } catch (...) {
        exec(db, "ROLLBACK");
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    result.skipped = reader.skippedSummary();
    if (fromTheFuture)
        result.skipped +=
            (result.skipped.isEmpty() ? QString() : QStringLiteral("\n")) +
            (fromTheFuture == 1
                 ? QStringLiteral("A row dated in the future was skipped.")
                 : QStringLiteral("%1 rows dated in the future were skipped.").arg(fromTheFuture));
    return result;
}
} // namespace storeimport

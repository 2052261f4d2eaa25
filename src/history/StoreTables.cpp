/*
 * Sets up a store's tables, ties the board's fields to their ids in the store, and writes packed
 * samples as rows. create comes first on a connection: both inserts need the tables it makes and a
 * field id it returned. A part is written either with its summary or without one, and held_ms
 * being NULL is what tells the two apart, in the partial indexes too.
 */
#include "StoreTables.h"

#include "PartSummary.h"

#include "Exception.h"
#include "SqliteStatement.h"
#include "StoreFile.h"

#include <sqlite3.h>

namespace storetables
{
using storefile::errorOf;
using storefile::exec;
using storefile::openFailure;

// The order matters: tables, then the columns an older store lacks, then the indexes, which name
// those columns. Each step does nothing on a store already up to date. Call it outside a
// transaction, as SQLite cannot switch to WAL within one.
FieldIds create(sqlite3 *db, const QString &path)
{
    FieldIds ids{};
    // WAL: a reader (an export) never waits for the writer. NORMAL: a commit
    // reaches the disk at the next checkpoint, so a power cut can take the
    // last commits, a crash of the program none.
    if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL") ||
        !exec(db, "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);"
                  "CREATE TABLE IF NOT EXISTS fields(id INTEGER PRIMARY KEY, name TEXT UNIQUE "
                  "NOT NULL);"
                  "CREATE TABLE IF NOT EXISTS samples(field INTEGER NOT NULL, first_time "
                  "INTEGER NOT NULL, last_time INTEGER NOT NULL, count INTEGER NOT NULL, "
                  "packing INTEGER NOT NULL, data BLOB NOT NULL, low REAL, high REAL, "
                  "last_number REAL, last_is_end INTEGER, held_ms INTEGER, in_band_ms "
                  "INTEGER);"
                  "CREATE INDEX IF NOT EXISTS samples_by_time ON samples(last_time);"
                  "CREATE TABLE IF NOT EXISTS confirmed(field INTEGER PRIMARY KEY, time INTEGER "
                  "NOT NULL);"
                  "INSERT OR IGNORE INTO meta VALUES('schema', '2');"))
        throw Exception(openFailure(path, errorOf(db)));
    // A store of the first version: its parts have no summaries and are read
    // back whole, as before.
    bool summarized = false;
    {
        // The column itself is looked for, since CREATE TABLE IF NOT EXISTS leaves an older
        // samples table as it was. The scope ends this statement before ALTER TABLE changes the
        // table.
        Statement columns(db, "SELECT 1 FROM pragma_table_info('samples') WHERE name = "
                              "'held_ms'");
        summarized = columns && columns.step() == SQLITE_ROW;
    }
    // Added columns go last, so their order here must match CREATE TABLE: insertPart fills the row
    // by position. Rows already there get NULL in each, held_ms included, and so count as parts
    // without a summary.
    if (!summarized && !exec(db, "ALTER TABLE samples ADD COLUMN low REAL;"
                                 "ALTER TABLE samples ADD COLUMN high REAL;"
                                 "ALTER TABLE samples ADD COLUMN last_number REAL;"
                                 "ALTER TABLE samples ADD COLUMN last_is_end INTEGER;"
                                 "ALTER TABLE samples ADD COLUMN held_ms INTEGER;"
                                 "ALTER TABLE samples ADD COLUMN in_band_ms INTEGER;"
                                 "UPDATE meta SET value = '2' WHERE key = 'schema';"))
        throw Exception(openFailure(path, errorOf(db)));
    // Opening reads summaries and the few parts without one from indexes of
    // their own: a year's samples are never read to start.
    if (!exec(db, "CREATE INDEX IF NOT EXISTS samples_by_field ON samples(field, first_time);"
                  "CREATE INDEX IF NOT EXISTS samples_unsummed ON samples(field, first_time, "
                  "last_time, packing) WHERE held_ms IS NULL;"
                  "CREATE INDEX IF NOT EXISTS samples_summaries ON samples(last_time, field, "
                  "first_time, count, low, high, last_number, last_is_end, held_ms, "
                  "in_band_ms) WHERE held_ms IS NOT NULL;"))
        throw Exception(openFailure(path, errorOf(db)));
    Statement add(db, "INSERT OR IGNORE INTO fields(name) VALUES(?)");
    Statement find(db, "SELECT id FROM fields WHERE name = ?");
    for (int id = 0; id < boardfields::Count; ++id) {
        const QByteArray name =
            QStringView(boardfields::info(boardfields::FieldId(id)).name).toUtf8();
        // The name lives for one turn of the loop, so SQLite is told to take its own copy.
        for (Statement *statement : {&add, &find}) {
            sqlite3_bind_text(statement->get(), 1, name.constData(), int(name.size()),
                              SQLITE_TRANSIENT);
        }
        // The insert runs before the search. It ends with SQLITE_DONE even when the name was there
        // and was ignored, so the search finds the old id or the new one.
        if (!add || !find || add.step() != SQLITE_DONE || find.step() != SQLITE_ROW)
            throw Exception(openFailure(path, errorOf(db)));
        // The index is the board's number, the value the store's, and they need not agree: in a
        // store holding ids 1 to 5, a field newly put first on the board gets ids[0] = 6.
        ids[std::size_t(id)] = find.integer(0);
        // A statement that has been stepped takes no new binding until it is reset.
        add.reset();
        find.reset();
    }
    return ids;
}

int fieldNamed(const QString &name)
{
    for (int id = 0; id < boardfields::Count; ++id) {
        if (QStringView(boardfields::info(boardfields::FieldId(id)).name) == name)
            return id;
    }
    return -1;
}

bool insertPart(sqlite3 *db, qint64 fieldId, boardfields::FieldId field, const SamplePack &pack)
{
    // The summary is made by reading the pack's own bytes back, so it describes the samples the
    // row will hold. The field given here is the board's; fieldId is the store's number for it.
    PartSummer summer(field);
    SamplePack::read(pack.bytes(), pack.firstTime(), pack.count(),
                     [&](const SamplePack::Entry &entry) { summer.add(entry); });
    const PartSummary &summary = summer.summary();
    const QByteArray packed = SamplePack::compress(pack.bytes());
    // There is no column list: the twelve values follow the table's column order. An empty result
    // from compress means the bytes are stored as they are, with packing 0.
    Statement insert(db, "INSERT INTO samples VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, fieldId)
        .bind(2, pack.firstTime())
        .bind(3, pack.lastTime())
        .bind(4, pack.count())
        .bind(5, packed.isEmpty() ? 0 : 1)
        .bind(6, packed.isEmpty() ? pack.bytes() : packed)
        .bindReal(7, summary.low)
        .bindReal(8, summary.high)
        .bindReal(9, summary.lastNumber)
        .bind(10, summary.lastIsEnd ? 1 : 0)
        .bind(11, summary.heldMs)
        .bind(12, summary.inBandMs);
    return insert && insert.step() == SQLITE_DONE;
}

bool insertRaw(sqlite3 *db, qint64 fieldId, const SamplePack &pack)
{
    // The summary columns are not named and stay NULL, which puts the row in the samples_unsummed
    // index.
    Statement insert(db, "INSERT INTO samples(field, first_time, last_time, count, packing, "
                         "data) VALUES(?, ?, ?, ?, 0, ?)");
    insert.bind(1, fieldId)
        .bind(2, pack.firstTime())
        .bind(3, pack.lastTime())
        .bind(4, pack.count())
        .bind(5, pack.bytes());
    return insert && insert.step() == SQLITE_DONE;
}
} // namespace storetables

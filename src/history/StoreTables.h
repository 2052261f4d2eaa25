#pragma once

#include "BoardFields.h"
#include "SamplePack.h"

#include <QString>

#include <array>

struct sqlite3;

// The store's tables (see the README): fields(id, name), samples(field,
// first_time, last_time, count, packing, data, and a compacted part's
// summary) with SamplePack data (packing 0 as it is, 1 zstd),
// confirmed(field, time): how long the newest value was held.
namespace storetables
{
constexpr int EntriesPerPart = 4096; // a compacted part, as a block in memory

// Each board field's id in the store.
using FieldIds = std::array<qint64, boardfields::Count>;

// Makes the tables (or brings a store of the first version up to date) and
// returns the fields' ids. Throws Exception saying the store at `path`
// cannot be opened.
FieldIds create(sqlite3 *db, const QString &path);

// The board field a stored name stands for, or -1.
int fieldNamed(const QString &name);

// A compacted part, with the summary a chart reads instead of its samples.
bool insertPart(sqlite3 *db, qint64 fieldId, boardfields::FieldId field, const SamplePack &pack);
// A part as it came, not yet a block's worth: read back whole at opening.
bool insertRaw(sqlite3 *db, qint64 fieldId, const SamplePack &pack);
} // namespace storetables

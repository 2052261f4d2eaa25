/*
 * Reads back the samples of one block from the store and returns them packed anew. load opens the
 * connection when first needed, and open looks up the fields' ids once for all later requests. A
 * request names either a stored row or just a span of time, and the samples of both pass through
 * the same filter. The answer is the block with the count and end times asked for, or empty bytes.
 */
#include "StoredParts.h"

#include "SamplePack.h"
#include "SqliteStatement.h"
#include "StoreFile.h"

StoredParts::~StoredParts()
{
    sqlite3_close(m_db);
}

bool StoredParts::open()
{
    if (m_db)
        return true;
    if (m_openFailed)
        return false;
    // A failed opening can still leave a handle to close. It is set to null so that neither open
    // nor the destructor takes it for a live connection, and the failure is remembered: later
    // requests do not try again.
    if (storefile::open(m_path, &m_db, SQLITE_OPEN_READONLY) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        m_openFailed = true;
        return false;
    }
    sqlite3_busy_timeout(m_db, 500);
    Statement find(m_db, "SELECT id FROM fields WHERE name = ?");
    for (int id = 0; find && id < boardfields::Count; ++id) {
        const QByteArray name =
            QStringView(boardfields::info(boardfields::FieldId(id)).name).toUtf8();
        sqlite3_bind_text(find.get(), 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        // -1 marks a field the store does not know; load answers it with nothing.
        m_fieldIds[std::size_t(id)] = find.step() == SQLITE_ROW ? find.integer(0) : -1;
        find.reset();
    }
    return true;
}

QByteArray StoredParts::load(const Request &request)
{
    if (!open() || m_fieldIds[request.field] < 0)
        return {};
    // Packed again from what was read whole: bytes the history can trust.
    SamplePack pack;
    // Samples can share a millisecond, and a block may begin among them. With stored times 10, 10,
    // 10, 12 and a request for 3 from time 10 with skip 1, the first is passed over and 10, 10, 12
    // are kept. The counter runs on across parts.
    qint64 skipped = 0;
    const auto take = [&](const SamplePack::Entry &entry) {
        if (entry.time < request.firstTime || pack.count() >= request.count)
            return;
        if (entry.time == request.firstTime && skipped < request.skip) {
            ++skipped;
            return;
        }
        pack.add(entry);
    };
    if (request.row > 0) {
        // The row number alone is not enough, as SQLite may give a deleted row's number to a new
        // one: field, times and count must match too.
        Statement part(m_db, "SELECT packing, data FROM samples WHERE rowid = ? AND field = ? "
                             "AND first_time = ? AND last_time = ? AND count = ?");
        part.bind(1, request.row)
            .bind(2, m_fieldIds[request.field])
            .bind(3, request.firstTime)
            .bind(4, request.lastTime)
            .bind(5, qint64(request.count));
        if (!part || part.step() != SQLITE_ROW)
            return {}; // gone (kept for fewer days now)
        if (!SamplePack::readStored(int(part.integer(0)), request.firstTime, request.lastTime,
                                    request.count, part.blob(1), take)) {
            if (m_onDamage)
                m_onDamage();
            return {};
        }
    } else {
        // A block the history wrote itself: the parts it went into need not
        // be cut where it was.
        Statement parts(m_db, "SELECT first_time, count, packing, data, last_time FROM samples "
                              "WHERE field = ? AND last_time >= ? AND first_time <= ? "
                              "ORDER BY first_time, rowid");
        parts.bind(1, m_fieldIds[request.field])
            .bind(2, request.firstTime)
            .bind(3, request.lastTime);
        while (parts && pack.count() < request.count && parts.step() == SQLITE_ROW) {
            // Samples taken before the damage showed are dropped with the pack, so a chart never
            // gets part of a block.
            if (!SamplePack::readStored(int(parts.integer(2)), parts.integer(0), parts.integer(4),
                                        parts.integer(1), parts.blob(3), take)) {
                if (m_onDamage)
                    m_onDamage();
                return {};
            }
        }
    }
    // Catches parts that have gone from the span: if only two of three samples are found, the
    // count differs and nothing is returned.
    if (pack.count() != request.count || pack.firstTime() != request.firstTime ||
        pack.lastTime() != request.lastTime)
        return {};
    return pack.bytes();
}

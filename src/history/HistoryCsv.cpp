/*
 * Merges the stored samples of several fields into one CSV ordered by time: every field has its
 * own cursor, and each pass writes the earliest current sample, then advances that cursor alone.
 */
#include "HistoryCsv.h"

#include "ReadingCsv.h"

#include <vector>

namespace historycsv
{

QByteArray rows(const ReadingHistory &history, std::span<const boardfields::FieldId> fields,
                qint64 from, qint64 to)
{
    // Cursor i belongs to fields[i]. Ends are not asked for, so a stop in monitoring gives no row.
    std::vector<FieldSeries::Samples> cursors;
    cursors.reserve(fields.size());
    for (boardfields::FieldId field : fields)
        cursors.push_back(history.series(field).samples(from, to));
    ReadingCsv csv;
    csv.rows().append(ReadingCsv::Header);
    for (;;) {
        // A row has a handful of fields: the oldest of their next samples is
        // found by looking at each.
        std::size_t oldest = cursors.size();
        for (std::size_t i = 0; i < cursors.size(); ++i) {
            // Strictly earlier, so a tie stays with the first field: of times 5, 3, 3, index 1
            // goes before index 2.
            if (!cursors[i].atEnd() && (oldest == cursors.size() ||
                                        cursors[i].current().time < cursors[oldest].current().time))
                oldest = i;
        }
        // Still the starting value: all cursors are at their end, or no fields were given.
        if (oldest == cursors.size())
            break;
        const Sample &sample = cursors[oldest].current();
        const boardfields::FieldId field = fields[oldest];
        csv.setTime(sample.time);
        switch (boardfields::info(field).kind) {
        case boardfields::Kind::Reading:
            csv.reading(field, sample.value);
            break;
        case boardfields::Kind::Mark:
            csv.mark(field, sample.value != 0);
            break;
        case boardfields::Kind::Text:
            csv.text(field, sample.text);
            break;
        }
        // Only after the row is written: sample refers into this cursor, and its text lasts only
        // until the cursor moves.
        cursors[oldest].next();
    }
    return std::move(csv.rows());
}

} // namespace historycsv

#include "StoreExport.h"

#include "Exception.h"
#include "HistoryStore.h"
#include "ReadingCsv.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <vector>

namespace storeexport
{
namespace
{
constexpr qint64 WindowMs = 3600 * 1000; // an hour of samples is held at once
constexpr qsizetype PieceBytes = 1 << 20;
} // namespace

int write(const QString &storePath, qint64 from, qint64 to,
          const std::function<void(const QByteArray &rows)> &out)
{
    // Where the store begins and ends, so the hours between are all there is to read.
    qint64 first = std::numeric_limits<qint64>::max(), last = std::numeric_limits<qint64>::min();
    int damaged = 0;
    HistoryStore::readTimes(storePath, first, last);
    from = std::max(from, first);
    to = std::min(to, last);
    ReadingCsv csv;
    csv.rows().append(ReadingCsv::Header);
    std::vector<HistoryStore::StoredSample> hour;
    for (qint64 start = from; start <= to; start += WindowMs) {
        start = HistoryStore::nextStoredTime(storePath, start, to);
        if (start > to)
            break;
        const qint64 end = start > to - WindowMs + 1 ? to : start + WindowMs - 1;
        hour.clear();
        int damagedHere = 0;
        HistoryStore::readAll(
            storePath, start, end,
            [&](const HistoryStore::StoredSample &sample) {
                if (sample.entry.kind != SamplePack::Kind::End)
                    hour.push_back(sample);
            },
            &damagedHere);
        damaged = std::max(damaged, damagedHere); // a damaged part is met in every hour it spans
        std::stable_sort(hour.begin(), hour.end(),
                         [](const auto &a, const auto &b) { return a.entry.time < b.entry.time; });
        for (const HistoryStore::StoredSample &sample : hour) {
            csv.setTime(sample.entry.time);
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
            if (csv.rows().size() >= PieceBytes) {
                out(csv.rows());
                csv.clear();
            }
        }
        if (end >= to)
            break;
    }
    if (!csv.rows().isEmpty())
        out(csv.rows());
    return damaged;
}

QString storeFor(const QString &folder, const QString &port)
{
    if (!port.isEmpty())
        return HistoryStore::fileFor(folder, port);
    const QStringList stores =
        QDir(folder).entryList({QStringLiteral("*.sqlite")}, QDir::Files, QDir::Name);
    if (stores.size() == 1)
        return QDir(folder).filePath(stores.front());
    if (stores.isEmpty())
        throw Exception(QStringLiteral("No history is stored in %1.").arg(folder));
    QStringList names;
    for (const QString &store : stores)
        names.append(QFileInfo(store).completeBaseName());
    throw Exception(
        QStringLiteral("Several devices have a history in %1; name one with --port: %2.")
            .arg(folder, names.join(QStringLiteral(", "))));
}
} // namespace storeexport

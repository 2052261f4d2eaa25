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
constexpr qsizetype PieceBytes = 1 << 20;
} // namespace

int write(const QString &storePath, qint64 from, qint64 to,
          const std::function<void(const QByteArray &rows)> &out)
{
    ReadingCsv csv;
    csv.rows().append(ReadingCsv::Header);
    const int damaged = HistoryStore::readInOrder(
        storePath, from, to, [&](const HistoryStore::StoredSample &sample) {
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
        qint64 first = None, last = None;
        try {
            HistoryStore::readTimes(QDir(folder).filePath(name), first, last);
        } catch (const Exception &) {
            first = 0; // unreadable: the export says why once it is named
        }
        if (first != None)
            stores.append(name);
    }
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

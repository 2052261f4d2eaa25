#pragma once

#include <QString>
#include <QtGlobal>

// A reading log (--log) read into a device's store, merged by time with
// what is there: a row already stored is not added again. Refused while a
// monitor keeps the store.
namespace storeimport
{
struct Result {
    qint64 added = 0;
    qint64 alreadyStored = 0;
    QString skipped; // the log's rows that could not be read, summed up
};

// Throws Exception (StoreBusy while a monitor keeps the store).
Result importLog(const QString &storePath, const QString &csvPath);
} // namespace storeimport

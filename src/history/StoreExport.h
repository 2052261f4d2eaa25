#pragma once

#include "BoardFields.h"
#include "SamplePack.h"

#include <QString>
#include <QtGlobal>

#include <functional>

// A device's stored history as the reading log's CSV (time,field,value, one
// row per change, oldest first), handed out in pieces of at most about a
// megabyte: a year's store is exported in bounded memory.
namespace storeexport
{
struct StoredSample {
    boardfields::FieldId field;
    SamplePack::Entry entry;
};
// Reads a store without writing to it: every sample with time in
// [from, to] in time order across the fields (one time's samples field
// by field), a part of each field at a time, so a year is read in bounded
// memory. Returns the damaged parts skipped. Throws Exception when it
// cannot be opened.
int readInOrder(const QString &path, qint64 from, qint64 to,
                const std::function<void(const StoredSample &)> &take);

// The first and last time stored; left as they are when nothing is.
void readTimes(const QString &path, qint64 &first, qint64 &last);

// Throws Exception when the store cannot be read. Returns the number of
// damaged parts skipped.
int write(const QString &storePath, qint64 from, qint64 to,
          const std::function<void(const QByteArray &rows)> &out);

// The store a command names: `port` when given, else the only store in the
// folder. Throws Exception naming the stores when there is none or several.
QString storeFor(const QString &folder, const QString &port);
} // namespace storeexport

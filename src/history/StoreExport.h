#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// A device's stored history as the reading log's CSV (time,field,value, one
// row per change, oldest first), handed out in pieces of at most about a
// megabyte: a year's store is exported in bounded memory.
namespace storeexport
{
// Throws Exception when the store cannot be read. Returns the number of
// damaged parts skipped.
int write(const QString &storePath, qint64 from, qint64 to,
          const std::function<void(const QByteArray &rows)> &out);

// The store a command names: `port` when given, else the only store in the
// folder. Throws Exception naming the stores when there is none or several.
QString storeFor(const QString &folder, const QString &port);
} // namespace storeexport

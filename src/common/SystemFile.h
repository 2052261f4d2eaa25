#pragma once

#include <QByteArrayView>
#include <QString>

// Writing through the handle of a file Qt opened (QFileDevice::handle()),
// where Qt's own writing has no reason to give for a failure.
namespace systemfile
{
// Writes all of `bytes`, going on after a short write; the system's reason
// when it fails ("No space left on device (Error: 28)" for a disk that took
// nothing more), empty when all went.
QString writeAll(int handle, QByteArrayView bytes);
// Puts the file's data on its disk: the system's reason when that fails;
// empty when it went, or when the file is of a kind that cannot be synced.
QString syncData(int handle);
} // namespace systemfile

#pragma once

#include <QString>
#include <QtGlobal>

// What the system says of a write that failed: SQLite reports "disk I/O
// error" for the file size limit and "database or disk is full" for a full
// disk, with the system's own error number beside it (sqlite3_system_errno)
// when it still has one.
namespace filelimits
{
// Whether the system's error number says the file size limit was reached.
bool isFileTooLarge(int systemError);
// Whether it says the disk is full.
bool isDiskFull(int systemError);
// Whether a file of the store (the database, its journals) has come within
// `room` bytes of the process's file size limit: the system wrote what
// fitted below it.
bool atFileSizeLimit(const QString &storePath, quint64 room);
} // namespace filelimits

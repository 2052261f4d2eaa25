#pragma once

#include <windows.h>

// Windows' locks are mandatory: one on a file's data would fail other
// programs' reads of it. A writer's lock is taken on one byte far past any
// end instead, which only says "a writer holds this"; Windows lets it go
// with the handle, and when the process ends however it ends.
namespace writerlock
{
// Takes it without waiting: false when another handle holds it (or the
// file system keeps no locks: GetLastError tells which).
inline bool tryTake(HANDLE file)
{
    OVERLAPPED place{};
    place.Offset = 0xFFFFFFFE;
    place.OffsetHigh = 0x7FFFFFFF;
    return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place);
}
} // namespace writerlock

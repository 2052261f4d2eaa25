#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// How much room a file system must keep for the program to go on writing to
// it: a log (or any store that grows by itself) must never be what fills a
// disk. Below either threshold writing pauses; it goes on once both hold.
struct FreeSpaceGuard {
    quint64 minFreeBytes = quint64(1) << 30; // 1 GiB
    double minFreeShare = 0.05;              // of the file system's size

    // Whether the file system holding the file at `path` has room by these
    // thresholds; true where it cannot tell (no such figures, a failing call).
    bool hasRoom(const QString &path) const;
    bool hasRoom(quint64 freeBytes, quint64 totalBytes) const;
};

// Asks the file system at most once a second: writers call it before every
// batch, which in a flood is many times a second.
class FreeSpaceWatch
{
public:
    bool hasRoom(const QString &path, const FreeSpaceGuard &guard);
    void forget() { m_known = false; } // new thresholds: ask again at the next call

private:
    bool m_known = false;
    bool m_room = true;
    std::chrono::steady_clock::time_point m_askedAt;
};

#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The room on the file system that holds a folder, as this user may use it
// (what is kept for root or by a quota left out).
namespace diskspace
{
struct Room {
    quint64 available = 0;
    quint64 total = 0;
};
// Nothing where the system cannot tell (no such folder, a failing call).
std::optional<Room> of(const QString &folder);
} // namespace diskspace

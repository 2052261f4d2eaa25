#pragma once

#include "ReadingHistory.h"

#include <QByteArray>

#include <span>

// The history of some fields over a stretch of time as a file of the reading
// log's own format: its header, then one row per sample stored at times
// from..to (both included), oldest first; samples of the same time keep the
// order the fields are given in.
namespace historycsv
{
QByteArray rows(const ReadingHistory &history, std::span<const boardfields::FieldId> fields,
                qint64 from, qint64 to);
}

#pragma once

#include "BoardFields.h"

#include <QByteArray>
#include <QtGlobal>

// Where the samples of a block that memory no longer holds can be read
// again: the store on disk. A block is named by the stored part it was read
// from (row), or by its times for one the history wrote itself.
class PartSource
{
public:
    struct Request {
        boardfields::FieldId field = 0;
        qint64 row = 0;       // > 0: the stored part of this row id, as it is
        qint64 firstTime = 0; // of the block's first sample
        qint64 lastTime = 0;  // of its last
        int count = 0;        // its samples, ends included
        qint64 skip = 0;      // samples at firstTime that came before it
    };

    virtual ~PartSource() = default;
    // The block's samples packed as SamplePack packs them, the first time
    // relative to firstTime; empty when they are not stored (or no longer,
    // or damaged). Never bytes that would not read back whole.
    virtual QByteArray load(const Request &request) = 0;
};

#pragma once

#include "BoardFields.h"

#include <QStringView>
#include <QtGlobal>

// Told of every value the parser writes to a board field, as it writes it.
// The writes of one delivery come between beginWrites and endWrites, which
// give them their time.
class ReadingListener
{
public:
    virtual ~ReadingListener() = default;
    virtual void beginWrites(qint64 msecsSinceEpoch) = 0;
    virtual void readingWritten(boardfields::FieldId field, double value) = 0;
    virtual void markWritten(boardfields::FieldId field, bool on) = 0;
    // The device's text, one character per received byte; valid during the call.
    virtual void textWritten(boardfields::FieldId field, QStringView text) = 0;
    virtual void endWrites() = 0;
};

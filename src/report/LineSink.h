#pragma once

#include <QStringView>
#include <QtGlobal>

// Told of every finished line as it is received (the line log): the lines
// of one delivery come between beginDelivery and endDelivery, which give
// them their receive time.
class LineSink
{
public:
    virtual ~LineSink() = default;
    virtual void beginDelivery(qint64 receivedAt) = 0;
    virtual void append(QStringView line) = 0;
    virtual void endDelivery() = 0;
};

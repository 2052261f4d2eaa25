#pragma once

#include "AlarmTracker.h"
#include "ReadingHistory.h"

// One output of a monitoring session. It hears, as they happen: what the
// history records as changed, as the parser wrote it (the reading log's rows,
// the broker's values); what the history keeps of it, with the ends a pause
// puts to the values held (its store's samples); and every alarm raised or
// cleared, under the rules at work. It takes what it needs: the rest is
// ignored here.
class SessionSink : public ReadingListener, public HistorySink
{
public:
    // The changes of one delivery, between beginWrites and endWrites.
    void beginWrites(qint64) override {}
    void readingWritten(boardfields::FieldId, double) override {}
    void markWritten(boardfields::FieldId, bool) override {}
    void textWritten(boardfields::FieldId, QStringView) override {}
    void endWrites() override {}

    // What is kept, each batch closed by batchDone.
    void numberStored(boardfields::FieldId, qint64, double) override {}
    void textStored(boardfields::FieldId, qint64, QStringView) override {}
    void ended(boardfields::FieldId, qint64) override {}
    void batchDone() override {}

    virtual void alarmChanged(const AlarmEvent &, const AlarmRules &) {}
};

#pragma once

#include "AlarmSpans.h"

#include "FieldSeries.h"
#include "ReadingListener.h"

#include <QObject>

#include <array>
#include <memory>

// Told of every sample the history stores and of every end, as it stores
// them: the history's store on disk. A delivery's samples, and a stop's
// ends, close with batchDone.
class HistorySink
{
public:
    virtual ~HistorySink() = default;
    virtual void numberStored(boardfields::FieldId field, qint64 time, double value) = 0;
    virtual void textStored(boardfields::FieldId field, qint64 time, QStringView text) = 0;
    virtual void ended(boardfields::FieldId field, qint64 time) = 0;
    virtual void batchDone() = 0;
};

// Every value the parser wrote to the board in this run, field by field,
// beside the parser and free of widgets. Each write costs O(1): a value equal
// to the field's current one only moves its confirmation time.
//
// Memory is bounded: past the budget, blocks the store can give back keep
// only their summaries, then the oldest blocks go (a week of one report a
// second takes a fraction of the default budget; without a store, a device
// flooding the port shortens how far back the history reaches instead).
class ReadingHistory : public ReadingListener
{
public:
    static constexpr std::size_t DefaultBudget = 64u << 20;

    explicit ReadingHistory(std::size_t budgetBytes = DefaultBudget);
    ~ReadingHistory() override;

    // Changed values go on to this listener (the reading log), with the
    // delivery's own time; nullptr for none.
    void setChangeListener(ReadingListener *listener) { m_changes = listener; }

    void beginWrites(qint64 msecsSinceEpoch) override;
    void readingWritten(boardfields::FieldId field, double value) override;
    void markWritten(boardfields::FieldId field, bool on) override;
    void textWritten(boardfields::FieldId field, QStringView text) override;
    void endWrites() override;

    // The alarms raised on its readings in this run.
    AlarmSpans &alarms() { return m_alarms; }
    const AlarmSpans &alarms() const { return m_alarms; }

    // Monitoring stopped (the port closed or the device went away): each
    // field's value ends at its last confirmation.
    void interrupt();

    // Stored samples go on to this sink as well; nullptr for none.
    void setSink(HistorySink *sink) { m_sink = sink; }
    // Tells `sink` everything kept so far, field by field, as if it were
    // being stored now: for a store that could be opened only after
    // monitoring began.
    void replayInto(HistorySink &sink) const;

    // Earlier runs, read back from the store, oldest first per field; told to
    // no listener or sink. restoreConfirmed moves a held value's last
    // confirmation on; restoreEnd ends it.
    void restoreNumber(boardfields::FieldId field, qint64 time, double value);
    void restoreText(boardfields::FieldId field, qint64 time, QStringView text);
    void restoreConfirmed(boardfields::FieldId field, qint64 time);
    void restoreEnd(boardfields::FieldId field);
    // A stored part held as its summary until a chart needs its samples.
    void restorePart(boardfields::FieldId field, qint64 row, qint64 firstTime, qint64 lastTime,
                     int count, const PartSummary &summary);
    // Where blocks held as summaries are read again (the store); nullptr for none.
    void setPartSource(PartSource *source);

    const FieldSeries &series(boardfields::FieldId field) const { return *m_series[field]; }
    // Where the history is whole: the oldest sample kept, or, once the budget
    // has dropped samples, the oldest time from which every field is kept. 0
    // when there is nothing.
    qint64 firstTime() const;
    qint64 lastTime() const { return m_now; } // of the newest delivery
    std::size_t bytes() const;

private:
    void sampleStored();
    void keepWithinBudget();

    std::array<std::unique_ptr<FieldSeries>, boardfields::Count> m_series;
    AlarmSpans m_alarms;
    ReadingListener *m_changes = nullptr;
    HistorySink *m_sink = nullptr;
    qint64 m_now = 0;
    std::size_t m_budget;
    qint64 m_samplesSinceCheck = 0;
    qint64 m_horizon = 0; // nothing before it is whole any more
};

/*
 * Turns the values of a delivery into stored samples, one FieldSeries per field, and tells the
 * change listener and the sink of those a series took as new. A delivery has to run as
 * beginWrites, its writes, then endWrites, because the writes take their time from m_now. The
 * restore methods feed the same series with times of their own and tell nobody. Samples written or
 * restored one by one also drive a memory check now and then, which unloads blocks first and drops
 * the oldest only if that is not enough.
 */
#include "ReadingHistory.h"

#include <limits>

namespace
{
// The memory in use is added up again after this many new samples (a block's
// worth in one field): often enough to stay near the budget, rare enough to
// cost nothing per write.
constexpr qint64 SamplesBetweenChecks = FieldSeries::EntriesPerBlock;
} // namespace

ReadingHistory::ReadingHistory(std::size_t budgetBytes) : m_budget(budgetBytes)
{
    // A series sits at the index of its field id, so the other methods reach it as m_series[field]
    // without a search or a null check.
    for (int id = 0; id < boardfields::Count; ++id)
        m_series[std::size_t(id)] = std::make_unique<FieldSeries>(boardfields::FieldId(id));
}

ReadingHistory::~ReadingHistory() = default;

void ReadingHistory::beginWrites(qint64 msecsSinceEpoch)
{
    // History time never runs back: with m_now at 5000, a delivery stamped 4000 is stored at 5000,
    // while the listener below still gets 4000.
    m_now = std::max(m_now, msecsSinceEpoch);
    if (m_changes)
        m_changes->beginWrites(msecsSinceEpoch);
}

void ReadingHistory::readingWritten(boardfields::FieldId field, double value)
{
    // Only a write that stored a sample is passed on; a repeated value stops here and reaches
    // neither listener nor sink.
    if (m_series[field]->write(m_now, value)) {
        if (m_changes)
            m_changes->readingWritten(field, value);
        if (m_sink)
            m_sink->numberStored(field, m_now, value);
        sampleStored();
    }
}

void ReadingHistory::markWritten(boardfields::FieldId field, bool on)
{
    // A mark is kept as the number 1 or 0, in the series and the sink alike; the listener still
    // gets the bool.
    if (m_series[field]->write(m_now, on ? 1 : 0)) {
        if (m_changes)
            m_changes->markWritten(field, on);
        if (m_sink)
            m_sink->numberStored(field, m_now, on ? 1 : 0);
        sampleStored();
    }
}

void ReadingHistory::textWritten(boardfields::FieldId field, QStringView text)
{
    if (m_series[field]->writeText(m_now, text)) {
        if (m_changes)
            m_changes->textWritten(field, text);
        // The sink gets the text cut to TextKept characters, the listener above the whole of it.
        if (m_sink)
            m_sink->textStored(field, m_now, text.left(FieldSeries::TextKept));
        sampleStored();
    }
}

void ReadingHistory::endWrites()
{
    if (m_changes)
        m_changes->endWrites();
    if (m_sink)
        m_sink->batchDone();
}

void ReadingHistory::replayInto(HistorySink &sink) const
{
    for (const auto &series : m_series) {
        const boardfields::FieldId field = series->field();
        for (auto sample = series->samples(std::numeric_limits<qint64>::min(),
                                           std::numeric_limits<qint64>::max(), true);
             !sample.atEnd(); sample.next()) {
            const Sample &kept = sample.current();
            if (kept.isEnd)
                sink.ended(field, kept.time);
            else if (kept.isText)
                sink.textStored(field, kept.time, kept.text);
            else
                sink.numberStored(field, kept.time, kept.value);
        }
        sink.batchDone(); // a field at a time: the store's queue takes it in parts
    }
}

void ReadingHistory::interrupt()
{
    for (auto &series : m_series) {
        // Asked before end() changes the series. Only a field that still held a value is reported
        // as ended, at its last confirmation and not at m_now.
        const bool holding = series->isHolding();
        series->end();
        if (holding && m_sink)
            m_sink->ended(series->field(), series->lastConfirmed());
    }
    if (m_sink)
        m_sink->batchDone();
}

void ReadingHistory::restoreNumber(boardfields::FieldId field, qint64 time, double value)
{
    // Moves m_now along with restored samples, so that the first live delivery cannot be stored
    // before them.
    m_now = std::max(m_now, time);
    if (m_series[field]->write(time, value))
        sampleStored();
}

void ReadingHistory::restoreText(boardfields::FieldId field, qint64 time, QStringView text)
{
    m_now = std::max(m_now, time);
    if (m_series[field]->writeText(time, text))
        sampleStored();
}

void ReadingHistory::restoreConfirmed(boardfields::FieldId field, qint64 time)
{
    m_now = std::max(m_now, time);
    m_series[field]->confirm(time);
}

void ReadingHistory::restoreEnd(boardfields::FieldId field)
{
    // Takes no time: the value ends at its last confirmation, so restoreConfirmed has to come
    // first.
    m_series[field]->end();
}

void ReadingHistory::restorePart(boardfields::FieldId field, qint64 row, qint64 firstTime,
                                 qint64 lastTime, int count, const PartSummary &summary)
{
    m_now = std::max(m_now, lastTime);
    m_series[field]->addStoredPart(row, firstTime, lastTime, count, summary);
}

void ReadingHistory::setPartSource(PartSource *source)
{
    for (auto &series : m_series)
        series->setSource(source);
}

void ReadingHistory::sampleStored()
{
    // Counts the samples of all fields together. Between two checks memory may pass the budget,
    // since adding up bytes() visits each series.
    if (++m_samplesSinceCheck < SamplesBetweenChecks)
        return;
    m_samplesSinceCheck = 0;
    keepWithinBudget();
}

void ReadingHistory::keepWithinBudget()
{
    // First what the store can give back again: nothing is lost by it.
    for (bool more = true; more && bytes() > m_budget;) {
        more = false;
        // Each round takes at most one block from a series, which spreads the loss over the
        // fields. unloadOne() stands left of the || so that it still runs once another series has
        // set `more`; a round that unloads nothing ends the loop.
        for (auto &series : m_series)
            more = (bytes() > m_budget && series->unloadOne()) || more;
    }
    while (bytes() > m_budget) {
        FieldSeries *oldest = nullptr;
        qint64 oldestTime = std::numeric_limits<qint64>::max();
        for (auto &series : m_series) {
            if (series->oldestBlockTime() < oldestTime) {
                oldestTime = series->oldestBlockTime();
                oldest = series.get();
            }
        }
        // Gives up while still over budget when no series has a block to drop; without this return
        // the loop would not end.
        if (!oldest || !oldest->dropOldestBlock())
            return;
        // Before this, some fields' values are gone: the history is whole
        // only from here on, though a field that rarely changes goes further back.
        m_horizon = std::max(m_horizon, oldest->firstTime());
    }
}

qint64 ReadingHistory::firstTime() const
{
    qint64 first = 0;
    for (const auto &series : m_series) {
        if (!series->isEmpty() && (first == 0 || series->firstTime() < first))
            first = series->firstTime();
    }
    // With the oldest sample at 1000 but a horizon of 5000 left by dropped blocks, the answer is
    // 5000.
    return first == 0 ? 0 : std::max(first, m_horizon);
}

std::size_t ReadingHistory::bytes() const
{
    std::size_t total = sizeof(*this);
    for (const auto &series : m_series)
        total += series->bytes();
    return total;
}

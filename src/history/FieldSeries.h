#pragma once

#include "BoardFields.h"
#include "PartSource.h"
#include "PartSummary.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// What one column of a chart shows: the lowest and highest value held at
// any time within it. Empty where no value is known (before the history,
// after the last confirmation, while monitoring was stopped).
struct PlotColumn {
    float low = 0;
    float high = 0;
    bool known = false;

    void take(float value)
    {
        if (!known) {
            low = high = value;
            known = true;
            return;
        }
        low = std::min(low, value);
        high = std::max(high, value);
    }
    void take(float from, float to)
    {
        take(from);
        take(to);
    }
};

// How long a reading held values, and of that how long inside its band.
struct BandTime {
    qint64 heldMs = 0;
    qint64 inBandMs = 0;
    std::optional<double> share() const
    {
        return heldMs > 0 ? std::optional<double>(double(inBandMs) / double(heldMs)) : std::nullopt;
    }
};

// The value a field held at some time, and since when.
struct HeldValue {
    qint64 since = 0;
    double value = 0;
    QString text; // for text fields
};

// One value as it was stored: when it came and what it was.
struct Sample {
    qint64 time = 0;
    double value = 0; // a reading, or a mark's 1 or 0
    QStringView text; // of a text field: valid while the cursor stays on it
    bool isText = false;
    bool isEnd = false; // monitoring stopped here (only where asked for)
};

// Every value one board field held, in time order: a sample is stored when
// the value changes (with its time), an end when monitoring stopped, and the
// time the newest value was last confirmed. A value holds from its sample to
// the next sample or end; the newest holds until its last confirmation.
//
// Samples are packed as they come (time and value as differences from the
// previous sample, in variable-length integers) into blocks of at most
// EntriesPerBlock; a full block is compressed. Each block keeps a summary per
// GroupSize samples (range of values, time held, time in band), so a chart of
// a week reads summaries, not samples, and costs no more than one of an hour.
//
// With a source (the store on disk), a block may be held as its summary
// alone: earlier runs come back that way, and the memory budget lets the
// samples of old blocks go. A chart that needs a block's samples loads it
// again; the last few loaded stay.
class FieldSeries
{
    struct Group;
    struct Block;
    struct Entry;
    struct Decoded;

public:
    static constexpr int GroupSize = 64;
    static constexpr int EntriesPerBlock = 64 * GroupSize;
    static constexpr int TextKept = 256; // characters of a text value kept
    // Blocks read back for charts, per field: with their groups, and with
    // their groups summed up BriefGroups at a time (for charts of months).
    static constexpr int DetailKept = 64;
    static constexpr int BriefKept = 1024;
    static constexpr std::size_t BriefGroups = 4;
    static constexpr int LoadsPerPlot = 4; // blocks read back for one chart

    explicit FieldSeries(boardfields::FieldId field);
    ~FieldSeries();
    FieldSeries(const FieldSeries &) = delete;
    FieldSeries &operator=(const FieldSeries &) = delete;

    // Each returns whether the value is a change (a sample was stored).
    // Times never go back: an earlier one counts as the latest so far.
    bool write(qint64 time, double value);
    bool writeText(qint64 time, QStringView text);
    // Monitoring stopped: the newest value ends at its last confirmation.
    void end();
    // The newest value was still held at `time` (as a write of it would say).
    void confirm(qint64 time)
    {
        if (m_holding)
            m_lastConfirmed = std::max(m_lastConfirmed, time);
    }

    // Where blocks held as summaries are read again; nullptr for none.
    void setSource(PartSource *source) { m_source = source; }
    // An earlier run's stored part (row id `row`), held as its summary until
    // a chart needs its samples; in time order, before anything later. A
    // part that would go back in time is left out.
    void addStoredPart(qint64 row, qint64 firstTime, qint64 lastTime, int count,
                       const PartSummary &summary);
    // Lets go of the samples of one finished block that the source can give
    // back, keeping its summary: the least recently loaded one first, else
    // the oldest. False when there is none.
    bool unloadOne();

    boardfields::FieldId field() const { return m_field; }
    bool isEmpty() const { return m_blocks.empty(); }
    qint64 firstTime() const; // of the oldest sample kept
    qint64 lastConfirmed() const { return m_lastConfirmed; }
    bool isHolding() const { return m_holding; }         // a value is current (not ended)
    qint64 sampleCount() const { return m_sampleCount; } // kept, ends included
    std::size_t bytes() const;

    // The columns of a chart of [from, to) that is `count` columns wide.
    // `whole` (if given) tells whether every stored block it needed was read
    // back; where not, their summaries are drawn, and the next call reads more.
    std::vector<PlotColumn> plot(qint64 from, qint64 to, int count, bool *whole = nullptr) const;
    // Time held within [from, to), and in the field's band (if it has one).
    BandTime bandTime(qint64 from, qint64 to) const;
    // The value held at `time`, if one was.
    std::optional<HeldValue> valueAt(qint64 time) const;

    // The samples stored at times from..to (both included), oldest first;
    // an end (monitoring stopped) is one only `withEnds`. Valid while the
    // series is not written to.
    class Samples
    {
    public:
        bool atEnd() const { return m_atEnd; }
        const Sample &current() const { return m_sample; }
        void next();

    private:
        friend class FieldSeries;
        Samples(const FieldSeries &series, qint64 from, qint64 to, bool withEnds);
        void settle(); // on the first sample from here on, or at the end

        const FieldSeries &m_series;
        qint64 m_to;
        bool m_withEnds;
        std::size_t m_block = 0;
        std::size_t m_index = 0;
        std::shared_ptr<const Decoded> m_decoded; // kept while its block is read
        Sample m_sample;
        bool m_atEnd = false;
    };
    Samples samples(qint64 from, qint64 to, bool withEnds = false) const
    {
        return Samples(*this, from, to, withEnds);
    }

    // Drops the oldest finished block; returns false when only the newest is left.
    bool dropOldestBlock();
    qint64 oldestBlockTime() const; // first time of the block dropOldestBlock would drop

private:
    void append(qint64 time, int tag, double value, QStringView text);
    void finishBlock();
    const Decoded &decode(const Block &block) const;
    std::shared_ptr<Decoded> decodeBytes(const QByteArray &raw, const Block &block) const;
    QByteArray loadAway(const Block &block) const;
    void loadDetail(std::size_t blockIndex, quint64 frameStart) const;
    void dropDetail(std::size_t blockIndex, bool briefToo) const;
    void unload(std::size_t blockIndex);
    std::shared_ptr<const Decoded> decodeShared(const Block &block) const;
    qint64 holdEndAfter(std::size_t blockIndex) const;
    std::size_t blockAt(qint64 time) const;
    template <typename Visit> void forEachHeld(std::size_t block, Visit visit) const;

    boardfields::FieldId m_field;
    const boardfields::Band *m_band;
    // The last one is open (not compressed). Mutable: loading a block back
    // for a chart fills a cache.
    mutable std::deque<Block> m_blocks;
    PartSource *m_source = nullptr;
    mutable quint64 m_useTick = 0;
    mutable std::vector<std::size_t> m_detailed; // blocks whose detail is read back
    mutable std::vector<std::size_t> m_briefed;  // and whose brief is
    std::size_t m_unloadFrom = 0;                // every resident block before it is away
    mutable std::size_t m_finishedBytes = 0;     // of every block but the open one
    int m_sameTimeRun = 0;                       // entries at m_lastTime so far; -1 unknown
    qint64 m_lastTime = 0;                       // of the newest entry
    qint64 m_lastConfirmed = 0;
    double m_lastValue = 0;
    QString m_lastText; // whole, to tell a change
    bool m_holding = false;
    qint64 m_sampleCount = 0;
    quint64 m_nextSerial = 0;
    mutable Group *m_previousGroup = nullptr; // the newest entry's group: its hold grows
    mutable std::vector<std::shared_ptr<Decoded>> m_cache; // most recent first
};

#include "FieldSeries.h"

#include "SampleFormat.h"

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace sampleformat;

namespace
{
constexpr int MaxRawBlockBytes = 256 * 1024; // long texts fill a block before its count
constexpr std::size_t DecodedKept = 4;
} // namespace

struct FieldSeries::Group {
    qint64 firstTime = 0;
    qint64 lastTime = 0; // of its newest entry
    float low = 0;
    float high = 0;
    bool hasValue = false;
    float last = 0;         // the value of its newest entry
    bool lastIsEnd = false; // its newest entry is an end
    qint64 heldMs = 0;      // of its entries whose hold is over
    qint64 inBandMs = 0;

    void takeNumber(float shown)
    {
        if (!hasValue)
            low = high = shown;
        low = std::min(low, shown);
        high = std::max(high, shown);
        hasValue = true;
        last = shown;
    }
};

struct FieldSeries::Block {
    quint64 serial = 0;
    qint64 firstTime = 0;
    qint64 lastTime = 0;
    int entries = 0;
    int rawSize = 0;
    bool compressed = false;
    QByteArray data; // packed entries; compressed once the block is finished
    std::vector<Group> groups;
    // What the packing of the next entry differs from.
    qint64 packedTime = 0;
    qint64 packedTenths = 0;
    // Held as its summary alone (one group, no data): its samples are in the
    // source, as the stored part `row`, or found by its times.
    bool away = false;
    // Of an away block, read back for a chart: its groups, and briefer, its
    // groups summed up BriefGroups at a time (kept for many more blocks).
    std::vector<Group> detail;
    std::vector<Group> brief;
    bool unreadable = false; // the source could not give it back
    qint64 row = 0;
    qint64 skip = 0; // entries at firstTime in blocks before it; -1 unknown
    quint64 used = 0;
};

struct FieldSeries::Entry {
    qint64 time;
    double value;
    qint32 textStart;
    qint32 textLength;
    bool end;
};

struct FieldSeries::Decoded {
    quint64 serial = 0;
    int entries = 0;
    std::vector<Entry> list;
    QString texts;
};

FieldSeries::FieldSeries(boardfields::FieldId field)
    : m_field(field), m_band(boardfields::info(field).band)
{
}

FieldSeries::~FieldSeries() = default;

qint64 FieldSeries::firstTime() const
{
    return m_blocks.empty() ? 0 : m_blocks.front().firstTime;
}

namespace
{
template <typename Block, typename Group> std::size_t footprint(const Block &block)
{
    return sizeof(Block) + std::size_t(block.data.capacity()) +
           (block.groups.capacity() + block.detail.capacity() + block.brief.capacity()) *
               sizeof(Group);
}
} // namespace

// Kept up to date block by block: the budget is checked often under a flood.
std::size_t FieldSeries::bytes() const
{
    std::size_t total = sizeof(*this) + std::size_t(m_lastText.capacity()) * 2 + m_finishedBytes;
    if (!m_blocks.empty())
        total += footprint<Block, Group>(m_blocks.back());
    return total;
}

bool FieldSeries::write(qint64 time, double value)
{
    time = std::max(time, m_lastConfirmed);
    if (m_holding && (value == m_lastValue || (std::isnan(value) && std::isnan(m_lastValue)))) {
        m_lastConfirmed = time;
        return false;
    }
    append(time, Tenths, value, {});
    return true;
}

bool FieldSeries::writeText(qint64 time, QStringView text)
{
    time = std::max(time, m_lastConfirmed);
    // Compared as code units: most writes repeat the text, and this runs for each.
    if (m_holding && text.size() == m_lastText.size() &&
        (text.isEmpty() || // an empty view may have no data at all
         std::memcmp(text.utf16(), m_lastText.utf16(), std::size_t(text.size()) * 2) == 0)) {
        m_lastConfirmed = time;
        return false;
    }
    m_lastText.resize(text.size()); // its room is reused from change to change
    std::copy(text.begin(), text.end(), m_lastText.begin());
    append(time, Text, 0, text.left(TextKept));
    return true;
}

void FieldSeries::end()
{
    if (m_holding)
        append(m_lastConfirmed, End, 0, {});
}

void FieldSeries::append(qint64 time, int tag, double value, QStringView text)
{
    // The newest value's hold is over: it counts in its group's summary.
    if (m_holding && m_previousGroup) {
        const qint64 held = time - m_lastTime;
        m_previousGroup->heldMs += held;
        if (m_band && m_band->contains(m_lastValue))
            m_previousGroup->inBandMs += held;
    }
    const bool sameTime = !m_blocks.empty() && time == m_lastTime;
    if (m_blocks.empty() || m_blocks.back().away || m_blocks.back().entries >= EntriesPerBlock ||
        m_blocks.back().data.size() >= MaxRawBlockBytes) {
        if (!m_blocks.empty()) {
            finishBlock();
            m_finishedBytes += footprint<Block, Group>(m_blocks.back());
        }
        Block &block = m_blocks.emplace_back();
        block.serial = m_nextSerial++;
        block.skip = sameTime ? m_sameTimeRun : 0;
        block.firstTime = block.packedTime = time;
        block.groups.reserve(EntriesPerBlock / GroupSize);
        block.data.reserve(4 * EntriesPerBlock); // most samples pack in 3 or 4 bytes
    }
    Block &block = m_blocks.back();

    std::optional<qint64> tenths;
    if (tag == Tenths) {
        tenths = exactTenths(value);
        if (!tenths)
            tag = Double;
    }
    // Written in place: room is made only when the block's buffer is full.
    const qsizetype start = block.data.size();
    const qsizetype atMost = 2 * VarintAtMost + qsizetype(sizeof(double)) + text.size();
    if (block.data.capacity() - start < atMost)
        block.data.reserve(std::max(2 * block.data.capacity(), start + atMost));
    char *const room = block.data.data();
    char *out = putVarint(room + start, entryHead(time - block.packedTime, tag));
    block.packedTime = time;
    if (tag == Tenths) {
        out = putVarint(out, zigzag(*tenths - block.packedTenths));
        block.packedTenths = *tenths;
    } else if (tag == Double) {
        out = putDouble(out, value);
    } else if (tag == Text) {
        out = putVarint(out, quint64(text.size()));
        for (QChar c : text) // received text: one byte per character
            *out++ = char(c.unicode());
    }
    block.data.resize(out - room); // within the capacity: nothing moves

    if (block.entries % GroupSize == 0) {
        Group &group = block.groups.emplace_back();
        group.firstTime = time;
    }
    Group &group = block.groups.back();
    group.lastTime = time;
    group.lastIsEnd = tag == End;
    if (tag == Tenths || tag == Double)
        group.takeNumber(float(value));
    ++block.entries;
    block.lastTime = time;
    ++m_sampleCount;

    m_previousGroup = &group;
    m_sameTimeRun = !sameTime ? 1 : m_sameTimeRun < 0 ? -1 : m_sameTimeRun + 1;
    m_lastTime = time;
    m_lastConfirmed = time;
    m_holding = tag != End;
    if (tag != Text)
        m_lastValue = value;
}

void FieldSeries::addStoredPart(qint64 row, qint64 firstTime, qint64 lastTime, int count,
                                const PartSummary &summary)
{
    if (count <= 0 || lastTime < firstTime || firstTime < m_lastConfirmed)
        return;
    if (m_holding && m_previousGroup) {
        const qint64 held = firstTime - m_lastTime;
        m_previousGroup->heldMs += held;
        if (m_band && m_band->contains(m_lastValue))
            m_previousGroup->inBandMs += held;
    }
    if (!m_blocks.empty()) {
        finishBlock();
        m_finishedBytes += footprint<Block, Group>(m_blocks.back());
    }
    Block &block = m_blocks.emplace_back();
    block.serial = m_nextSerial++;
    block.firstTime = firstTime;
    block.lastTime = lastTime;
    block.entries = count;
    block.away = true;
    block.row = row;
    Group &group = block.groups.emplace_back();
    group.firstTime = firstTime;
    group.lastTime = lastTime;
    group.hasValue = summary.hasNumber();
    group.low = float(summary.low);
    group.high = float(summary.high);
    group.last = float(summary.lastNumber);
    group.lastIsEnd = summary.lastIsEnd;
    group.heldMs = summary.heldMs;
    group.inBandMs = summary.inBandMs;
    m_sampleCount += count;
    m_previousGroup = &group;
    m_sameTimeRun = -1; // how many of its samples share its last time is not known
    m_lastTime = m_lastConfirmed = lastTime;
    m_holding = !summary.lastIsEnd;
    m_lastValue = summary.lastNumber;
    m_lastText.clear();
}

namespace
{
template <typename Group> Group merged(const Group *first, const Group *last)
{
    Group all;
    all.firstTime = first->firstTime;
    all.lastTime = (last - 1)->lastTime;
    for (const Group *group = first; group != last; ++group) {
        if (group->hasValue) {
            all.low = all.hasValue ? std::min(all.low, group->low) : group->low;
            all.high = all.hasValue ? std::max(all.high, group->high) : group->high;
            all.hasValue = true;
            all.last = group->last;
        }
        all.heldMs += group->heldMs;
        all.inBandMs += group->inBandMs;
    }
    all.lastIsEnd = (last - 1)->lastIsEnd;
    return all;
}

template <typename Group> qint64 widest(const std::vector<Group> &groups)
{
    qint64 width = 0;
    for (const Group &group : groups)
        width = std::max(width, group.lastTime - group.firstTime);
    return width;
}
} // namespace

// An away block's groups, read back for a chart that needs more than its
// summary; its samples go to the decoded cache, where a closer look finds them.
// Blocks used since `frameStart` (by the chart being drawn) are not let go
// for it: a chart that needs more than is kept would read them back for
// ever. Then the block keeps its summary, or its brief alone.
void FieldSeries::loadDetail(std::size_t blockIndex, quint64 frameStart) const
{
    Block &block = m_blocks[blockIndex];
    const auto leastUsed = [this](const std::vector<std::size_t> &indexes) {
        return *std::min_element(
            indexes.begin(), indexes.end(),
            [this](std::size_t x, std::size_t y) { return m_blocks[x].used < m_blocks[y].used; });
    };
    if (block.brief.empty() && m_briefed.size() >= std::size_t(BriefKept) &&
        m_blocks[leastUsed(m_briefed)].used > frameStart)
        return;
    const QByteArray raw = loadAway(block);
    std::shared_ptr<Decoded> decoded = decodeBytes(raw, block);
    if (!decoded) {
        if (!raw.isEmpty())
            block.unreadable = true; // its summary is drawn; not asked again on every repaint
        return;
    }
    const bool last = blockIndex + 1 == m_blocks.size();
    // Summed up as append sums them; a finished block's last hold runs to
    // the next block.
    std::vector<Group> groups;
    groups.reserve(std::size_t(block.entries + GroupSize - 1) / GroupSize);
    const auto &list = decoded->list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Entry &entry = list[i];
        if (i > 0 && !list[i - 1].end) {
            const qint64 held = entry.time - list[i - 1].time;
            groups.back().heldMs += held;
            if (m_band && list[i - 1].textStart < 0 && m_band->contains(list[i - 1].value))
                groups.back().inBandMs += held;
        }
        if (i % GroupSize == 0)
            groups.emplace_back().firstTime = entry.time;
        Group &group = groups.back();
        group.lastTime = entry.time;
        group.lastIsEnd = entry.end;
        if (!entry.end && entry.textStart < 0)
            group.takeNumber(float(entry.value));
    }
    if (!last && !list.empty() && !list.back().end) {
        const qint64 held = holdEndAfter(blockIndex) - list.back().time;
        groups.back().heldMs += held;
        if (m_band && list.back().textStart < 0 && m_band->contains(list.back().value))
            groups.back().inBandMs += held;
    }
    if (m_cache.size() >= DecodedKept)
        m_cache.pop_back();
    m_cache.insert(m_cache.begin(), std::move(decoded));

    if (!last)
        m_finishedBytes -= footprint<Block, Group>(block);
    block.brief.clear();
    for (std::size_t g = 0; g < groups.size(); g += BriefGroups) {
        const Group *first = groups.data() + g;
        block.brief.push_back(merged(first, first + std::min(groups.size() - g, BriefGroups)));
    }
    block.brief.shrink_to_fit();
    block.detail = std::move(groups);
    block.used = ++m_useTick;
    if (!last)
        m_finishedBytes += footprint<Block, Group>(block);
    if (std::find(m_briefed.begin(), m_briefed.end(), blockIndex) == m_briefed.end())
        m_briefed.push_back(blockIndex);
    m_detailed.push_back(blockIndex);
    if (m_briefed.size() > std::size_t(BriefKept))
        dropDetail(leastUsed(m_briefed), true);
    if (m_detailed.size() > std::size_t(DetailKept)) {
        const std::size_t oldest = leastUsed(m_detailed);
        dropDetail(m_blocks[oldest].used > frameStart ? blockIndex : oldest, false);
    }
}

void FieldSeries::dropDetail(std::size_t blockIndex, bool briefToo) const
{
    Block &block = m_blocks[blockIndex];
    const bool last = blockIndex + 1 == m_blocks.size();
    if (!last)
        m_finishedBytes -= footprint<Block, Group>(block);
    block.detail = {};
    if (briefToo)
        block.brief = {};
    if (!last)
        m_finishedBytes += footprint<Block, Group>(block);
    std::erase(m_detailed, blockIndex);
    if (briefToo)
        std::erase(m_briefed, blockIndex);
}

// Back to its summary: one group that sums up all of them.
void FieldSeries::unload(std::size_t blockIndex)
{
    Block &block = m_blocks[blockIndex];
    const Group all = merged(block.groups.data(), block.groups.data() + block.groups.size());
    m_finishedBytes -= footprint<Block, Group>(block);
    block.data = QByteArray();
    block.groups = {all};
    block.groups.shrink_to_fit(); // assigning keeps the room of every group
    block.away = true;
    block.compressed = false;
    m_finishedBytes += footprint<Block, Group>(block);
}

bool FieldSeries::unloadOne()
{
    if (!m_source || m_blocks.size() < 2)
        return false;
    if (!m_briefed.empty()) { // what a chart read back goes first
        const auto oldest = std::min_element(
            m_briefed.begin(), m_briefed.end(),
            [this](std::size_t x, std::size_t y) { return m_blocks[x].used < m_blocks[y].used; });
        dropDetail(*oldest, true);
        return true;
    }
    // Blocks go away oldest first: the search goes on where it stopped.
    const std::size_t finished = m_blocks.size() - 1; // the open one stays
    for (; m_unloadFrom < finished; ++m_unloadFrom) {
        const Block &block = m_blocks[m_unloadFrom];
        if (!block.away && (block.row > 0 || block.skip >= 0)) {
            unload(m_unloadFrom++);
            return true;
        }
    }
    return false;
}

void FieldSeries::finishBlock()
{
    Block &block = m_blocks.back();
    if (block.away || block.compressed)
        return;
    QByteArray packed(qsizetype(ZSTD_compressBound(std::size_t(block.data.size()))),
                      Qt::Uninitialized);
    // One compression context for every block: making one costs more than a block.
    static thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx *)> context(
        ZSTD_createCCtx(), ZSTD_freeCCtx);
    const std::size_t size =
        context ? ZSTD_compressCCtx(context.get(), packed.data(), std::size_t(packed.size()),
                                    block.data.constData(), std::size_t(block.data.size()), 1)
                : ZSTD_compress(packed.data(), std::size_t(packed.size()), block.data.constData(),
                                std::size_t(block.data.size()), 1);
    if (ZSTD_isError(size)) {
        block.data.squeeze(); // kept as it is: still readable
        return;
    }
    packed.truncate(qsizetype(size));
    packed.squeeze();
    block.rawSize = int(block.data.size());
    block.data = std::move(packed);
    block.compressed = true;
    block.groups.shrink_to_fit();
}

const FieldSeries::Decoded &FieldSeries::decode(const Block &block) const
{
    for (std::size_t i = 0; i < m_cache.size(); ++i) {
        if (m_cache[i]->serial == block.serial && m_cache[i]->entries == block.entries) {
            std::rotate(m_cache.begin(), m_cache.begin() + qsizetype(i),
                        m_cache.begin() + qsizetype(i) + 1);
            return *m_cache.front();
        }
    }
    // What cannot be read is drawn from the block's summary, never thrown
    // at a chart being painted.
    std::shared_ptr<Decoded> decoded;
    if (block.away) {
        const QByteArray raw = loadAway(block);
        decoded = decodeBytes(raw, block);
        if (!decoded && !raw.isEmpty())
            const_cast<Block &>(block).unreadable = true; // not asked again on every repaint
        if (!decoded)
            decoded = std::make_shared<Decoded>();
    } else {
        QByteArray unpacked;
        const QByteArray *packed = &block.data;
        bool whole = true;
        if (block.compressed) {
            unpacked.resize(block.rawSize);
            const std::size_t size =
                ZSTD_decompress(unpacked.data(), std::size_t(unpacked.size()),
                                block.data.constData(), std::size_t(block.data.size()));
            whole = !ZSTD_isError(size) && size == std::size_t(block.rawSize);
            packed = &unpacked;
        }
        if (whole)
            decoded = decodeBytes(*packed, block);
        if (!decoded)
            decoded = std::make_shared<Decoded>();
    }
    decoded->serial = block.serial;
    decoded->entries = block.entries;
    if (m_cache.size() >= DecodedKept)
        m_cache.pop_back();
    m_cache.insert(m_cache.begin(), std::move(decoded));
    return *m_cache.front();
}

// Bytes the history packed itself, or that a source read back whole; null
// when they do not hold the block's entries (cut short, a length past their
// end).
std::shared_ptr<FieldSeries::Decoded> FieldSeries::decodeBytes(const QByteArray &raw,
                                                               const Block &block) const
{
    if (raw.isEmpty())
        return nullptr;
    auto decoded = std::make_shared<Decoded>();
    decoded->serial = block.serial;
    decoded->entries = block.entries;
    decoded->list.reserve(std::size_t(block.entries));
    const char *in = raw.constData();
    const char *const end = in + raw.size();
    qint64 time = block.firstTime;
    qint64 tenths = 0;
    for (int i = 0; i < block.entries; ++i) {
        quint64 header = 0;
        if (!getVarint(in, end, header))
            return nullptr;
        time += qint64(header >> TagBits);
        Entry entry{time, 0, -1, 0, false};
        switch (int(header & TagMask)) {
        case Tenths: {
            quint64 step = 0;
            if (!getVarint(in, end, step))
                return nullptr;
            tenths += unzigzag(step);
            entry.value = double(tenths) / 10;
            break;
        }
        case Double:
            if (!getDouble(in, end, entry.value))
                return nullptr;
            break;
        case Text: {
            quint64 length = 0;
            if (!getVarint(in, end, length) || length > quint64(end - in))
                return nullptr;
            entry.textStart = qint32(decoded->texts.size());
            entry.textLength = qint32(length);
            decoded->texts += QLatin1StringView(in, qsizetype(length));
            in += length;
            break;
        }
        default:
            entry.end = true;
        }
        decoded->list.push_back(entry);
    }
    return decoded;
}

QByteArray FieldSeries::loadAway(const Block &block) const
{
    if (block.unreadable || !m_source || (block.row <= 0 && block.skip < 0))
        return {};
    PartSource::Request request;
    request.field = m_field;
    request.row = block.row;
    request.firstTime = block.firstTime;
    request.lastTime = block.lastTime;
    request.count = block.entries;
    request.skip = block.skip;
    QByteArray raw = m_source->load(request);
    if (raw.isEmpty())                                // not asked again: every repaint would
        const_cast<Block &>(block).unreadable = true; // the blocks are mutable
    return raw;
}

std::shared_ptr<const FieldSeries::Decoded> FieldSeries::decodeShared(const Block &block) const
{
    decode(block);
    return m_cache.front();
}

qint64 FieldSeries::holdEndAfter(std::size_t blockIndex) const
{
    if (blockIndex + 1 < m_blocks.size())
        return m_blocks[blockIndex + 1].firstTime;
    return m_holding ? m_lastConfirmed : m_lastTime;
}

std::size_t FieldSeries::blockAt(qint64 time) const
{
    // The last block that starts at or before `time` (the first if none does).
    const auto after = std::upper_bound(m_blocks.begin(), m_blocks.end(), time,
                                        [](qint64 t, const Block &b) { return t < b.firstTime; });
    return after == m_blocks.begin() ? 0 : std::size_t(after - m_blocks.begin() - 1);
}

// Calls visit(from, to, entry, texts) for each sample of the block with the
// time its value held (an end holds nothing).
template <typename Visit> void FieldSeries::forEachHeld(std::size_t blockIndex, Visit visit) const
{
    const Decoded &decoded = decode(m_blocks[blockIndex]);
    const std::size_t count = decoded.list.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Entry &entry = decoded.list[i];
        if (entry.end)
            continue;
        const qint64 until = i + 1 < count ? decoded.list[i + 1].time : holdEndAfter(blockIndex);
        visit(entry.time, until, entry, decoded.texts);
    }
}

namespace
{
// Maps times to the columns of a chart.
struct Columns {
    qint64 from;
    qint64 to;
    double width; // ms per column
    std::vector<PlotColumn> &out;

    // Every column the time [start, until) touches (at least its start's).
    void cover(qint64 start, qint64 until, float low, float high)
    {
        until = std::max(until, start + 1);
        // A value that starts right at the end still shows, in the last column:
        // a chart that follows the device ends at its newest sample.
        if (start > to || until <= from)
            return;
        const int last = int(out.size()) - 1;
        // The hold is the stretch of time [start, until): it touches a column
        // when the two overlap at all.
        const int first = std::clamp(int(double(std::max(start, from) - from) / width), 0, last);
        const int end =
            std::clamp(int(std::ceil(double(std::min(until, to) - from) / width)) - 1, 0, last);
        for (int c = first; c <= end; ++c)
            out[std::size_t(c)].take(low, high);
    }
};
} // namespace

std::vector<PlotColumn> FieldSeries::plot(qint64 from, qint64 to, int count, bool *whole) const
{
    if (whole)
        *whole = true;
    int loads = LoadsPerPlot;
    const quint64 frameStart = m_useTick;
    std::vector<PlotColumn> out(std::size_t(std::max(count, 0)));
    if (count <= 0 || to <= from || m_blocks.empty())
        return out;
    Columns columns{from, to, double(to - from) / count, out};
    for (std::size_t b = blockAt(from); b < m_blocks.size(); ++b) {
        Block &block = m_blocks[b]; // mutable: reading back fills caches
        if (block.firstTime > to)   // one that starts right at the end still shows
            break;
        const qint64 blockEnd = holdEndAfter(b);
        if (blockEnd < from)
            continue;
        const bool inside = block.firstTime >= from && block.lastTime <= to; // edges: exact
        const std::vector<Group> *groups = &block.groups;
        bool coarse = false;
        if (block.away && !(inside && double(block.lastTime - block.firstTime) < columns.width)) {
            // Its summary alone would smear it over several columns. Reading
            // blocks back takes a while: a few a chart, the rest on the next.
            const auto briefDoes = [&] {
                return inside && !block.brief.empty() &&
                       double(widest(block.brief)) < columns.width;
            };
            bool later = false; // read back in a later frame
            if (!briefDoes() && block.detail.empty() && !block.unreadable) {
                if (loads > 0) {
                    --loads;
                    loadDetail(b, frameStart);
                } else {
                    later = true;
                }
            }
            if (briefDoes())
                groups = &block.brief;
            else if (!block.detail.empty())
                groups = &block.detail;
            else
                coarse = true;
            if (!coarse)
                block.used = ++m_useTick;
            if (coarse && later && whole)
                *whole = false;
        }
        // Where every group is narrower than a column, its summary draws what
        // its samples would, give or take the neighbouring column. A block
        // not read (yet) shows its summary.
        qint64 widestGroup = 0;
        for (const Group &group : *groups)
            widestGroup = std::max(widestGroup, group.lastTime - group.firstTime);
        if (coarse || (inside && double(widestGroup) < columns.width)) {
            for (std::size_t g = 0; g < groups->size(); ++g) {
                const Group &group = (*groups)[g];
                if (!group.hasValue)
                    continue;
                const qint64 groupEnd =
                    g + 1 < groups->size() ? (*groups)[g + 1].firstTime : blockEnd;
                columns.cover(group.firstTime, group.lastTime + 1, group.low, group.high);
                if (!group.lastIsEnd)
                    columns.cover(group.lastTime, groupEnd, group.last, group.last);
            }
            continue;
        }
        forEachHeld(b, [&](qint64 start, qint64 until, const Entry &entry, const QString &) {
            if (entry.textStart < 0)
                columns.cover(start, until, float(entry.value), float(entry.value));
        });
    }
    return out;
}

BandTime FieldSeries::bandTime(qint64 from, qint64 to) const
{
    BandTime total;
    if (to <= from || m_blocks.empty())
        return total;
    for (std::size_t b = blockAt(from); b < m_blocks.size(); ++b) {
        const Block &block = m_blocks[b];
        if (block.firstTime >= to)
            break;
        const bool finished = b + 1 < m_blocks.size();
        if (finished && block.firstTime >= from && holdEndAfter(b) <= to) {
            for (const Group &group : block.groups) {
                total.heldMs += group.heldMs;
                total.inBandMs += group.inBandMs;
            }
            continue;
        }
        forEachHeld(b, [&](qint64 start, qint64 until, const Entry &entry, const QString &) {
            const qint64 held = std::min(until, to) - std::max(start, from);
            if (held <= 0)
                return;
            total.heldMs += held;
            if (m_band && entry.textStart < 0 && m_band->contains(entry.value))
                total.inBandMs += held;
        });
    }
    return total;
}

std::optional<HeldValue> FieldSeries::valueAt(qint64 time) const
{
    if (m_blocks.empty() || time < m_blocks.front().firstTime)
        return std::nullopt;
    const std::size_t b = blockAt(time);
    std::optional<HeldValue> found;
    forEachHeld(b, [&](qint64 start, qint64 until, const Entry &entry, const QString &texts) {
        if (start <= time && (time < until || (time == until && until == m_lastConfirmed &&
                                               b + 1 == m_blocks.size()))) {
            found = HeldValue{start, entry.value,
                              entry.textStart < 0 ? QString()
                                                  : texts.mid(entry.textStart, entry.textLength)};
        }
    });
    // The newest value is held at its last confirmation too, also where the
    // end that followed it began a block of its own.
    if (!found && !m_holding && time == m_lastConfirmed && b > 0 && b + 1 == m_blocks.size() &&
        m_blocks[b].firstTime == time) {
        forEachHeld(b - 1, [&](qint64 start, qint64 until, const Entry &entry,
                               const QString &texts) {
            if (start <= time && until == time)
                found = HeldValue{
                    start, entry.value,
                    entry.textStart < 0 ? QString() : texts.mid(entry.textStart, entry.textLength)};
        });
    }
    return found;
}

FieldSeries::Samples::Samples(const FieldSeries &series, qint64 from, qint64 to, bool withEnds)
    : m_series(series), m_to(to), m_withEnds(withEnds)
{
    if (series.m_blocks.empty() || to < from) {
        m_atEnd = true;
        return;
    }
    // The first block reaching `from`: under a flood, samples of one
    // millisecond may end one block and start the next.
    const auto &blocks = series.m_blocks;
    m_block =
        std::size_t(std::partition_point(blocks.begin(), blocks.end(),
                                         [from](const Block &b) { return b.lastTime < from; }) -
                    blocks.begin());
    if (m_block == blocks.size()) {
        m_atEnd = true;
        return;
    }
    m_decoded = series.decodeShared(blocks[m_block]);
    const auto &list = m_decoded->list;
    m_index = std::size_t(std::lower_bound(list.begin(), list.end(), from,
                                           [](const Entry &e, qint64 t) { return e.time < t; }) -
                          list.begin());
    settle();
}

void FieldSeries::Samples::next()
{
    if (m_atEnd)
        return;
    ++m_index;
    settle();
}

void FieldSeries::Samples::settle()
{
    const auto &blocks = m_series.m_blocks;
    for (;;) {
        if (m_index >= m_decoded->list.size()) {
            if (++m_block >= blocks.size() || blocks[m_block].firstTime > m_to) {
                m_atEnd = true;
                m_decoded.reset();
                return;
            }
            m_decoded = m_series.decodeShared(blocks[m_block]);
            m_index = 0;
            continue;
        }
        const Entry &entry = m_decoded->list[m_index];
        if (entry.time > m_to) {
            m_atEnd = true;
            m_decoded.reset();
            return;
        }
        if (!entry.end || m_withEnds) {
            m_sample.time = entry.time;
            m_sample.value = entry.value;
            m_sample.isEnd = entry.end;
            m_sample.isText = !entry.end && entry.textStart >= 0;
            m_sample.text =
                m_sample.isText
                    ? QStringView(m_decoded->texts).mid(entry.textStart, entry.textLength)
                    : QStringView();
            return;
        }
        ++m_index;
    }
}

bool FieldSeries::dropOldestBlock()
{
    if (m_blocks.size() <= 1)
        return false;
    const Block &oldest = m_blocks.front();
    if (m_previousGroup >= oldest.groups.data() &&
        m_previousGroup < oldest.groups.data() + oldest.groups.size())
        m_previousGroup = nullptr;
    m_sampleCount -= oldest.entries;
    std::erase_if(m_cache, [&](const auto &d) { return d->serial == oldest.serial; });
    m_finishedBytes -= footprint<Block, Group>(oldest);
    for (auto *indexes : {&m_detailed, &m_briefed}) {
        std::erase(*indexes, std::size_t(0));
        for (std::size_t &index : *indexes)
            --index;
    }
    m_unloadFrom = m_unloadFrom > 0 ? m_unloadFrom - 1 : 0;
    m_blocks.pop_front();
    return true;
}

qint64 FieldSeries::oldestBlockTime() const
{
    return m_blocks.size() <= 1 ? std::numeric_limits<qint64>::max() : m_blocks.front().firstTime;
}

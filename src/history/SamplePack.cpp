/*
 * Packs one field's samples into bytes, reads them back, and wraps zstd for the compressed form.
 * The add methods write an entry's head through addTime and then its payload. Times and tenths are
 * coded as differences from earlier entries, so a pack can be read only from its start, and read()
 * has to keep the same running state as the writer. readStored() puts unpacking and time checks
 * around read() for parts that come from disk.
 */
#include "SamplePack.h"

#include "SampleFormat.h"

#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace sampleformat;

namespace
{
// The local buffer holds the longest varint, and only the bytes used are appended: 300 becomes the
// two bytes AC 02.
void appendVarint(QByteArray &out, quint64 value)
{
    char bytes[VarintAtMost];
    out.append(bytes, putVarint(bytes, value) - bytes);
}
} // namespace

void SamplePack::clear(qint64 firstTime)
{
    // resize(0) can keep the buffer for the next pack. The tenths go back to 0 below because
    // read() starts from 0 too.
    m_bytes.resize(0);
    m_firstTime = m_lastTime = firstTime;
    m_lastTenths = 0;
    m_count = 0;
}

void SamplePack::addTime(qint64 time, int tag)
{
    // The first entry sets the pack's first time itself, so its step is 0 and a time given to the
    // constructor or clear() no longer counts.
    if (m_count == 0)
        m_firstTime = m_lastTime = time;
    time = std::max(time, m_lastTime); // never back in time, as the history itself
    // Time 1500 after 1000 with tag Double gives 500 << 2 | 1 = 2001, a varint of two bytes.
    appendVarint(m_bytes, entryHead(time - m_lastTime, tag));
    m_lastTime = time;
    ++m_count;
}

void SamplePack::addNumber(qint64 time, double value)
{
    // 21.5 after 21.3 is 215 after 213 tenths: a step of 2, zigzag 4, one byte. 0.25 is no whole
    // number of tenths and goes on to the double below.
    if (const std::optional<qint64> tenths = exactTenths(value)) {
        addTime(time, Tenths);
        appendVarint(m_bytes, zigzag(*tenths - m_lastTenths));
        m_lastTenths = *tenths;
        return;
    }
    // m_lastTenths stays as it is here: the next tenths count from the last value stored as
    // tenths, and read() does the same.
    addTime(time, Double);
    char bytes[sizeof(double)];
    m_bytes.append(bytes, putDouble(bytes, value) - bytes);
}

void SamplePack::addText(qint64 time, QStringView text)
{
    addTime(time, Text);
    appendVarint(m_bytes, quint64(text.size()));
    for (QChar c : text) // received text: one byte per character
        m_bytes.append(char(c.unicode()));
}

void SamplePack::addEnd(qint64 time)
{
    addTime(time, End);
}

void SamplePack::add(const Entry &entry)
{
    if (entry.kind == Kind::Number)
        addNumber(entry.time, entry.value);
    else if (entry.kind == Kind::Text)
        addText(entry.time, entry.text);
    else
        addEnd(entry.time);
}

bool SamplePack::read(QByteArrayView bytes, qint64 firstTime, int count,
                      const std::function<void(const Entry &)> &take)
{
    const char *in = bytes.data();
    const char *const end = in + bytes.size();
    qint64 time = firstTime;
    qint64 tenths = 0;
    Entry entry;
    for (int n = 0; n < count; ++n) {
        quint64 head = 0;
        if (!getVarint(in, end, head) || (head >> TagBits) > quint64(1) << 50 ||
            qint64(head >> TagBits) > std::numeric_limits<qint64>::max() - time)
            return false; // a step of more than 35,000 years is no time
        time += qint64(head >> TagBits);
        entry.time = time;
        entry.text.clear();
        entry.value = 0;
        switch (int(head & TagMask)) {
        case Tenths: {
            quint64 step = 0;
            if (!getVarint(in, end, step))
                return false;
            const qint64 delta = unzigzag(step);
            // addNumber stays within these limits: its tenths are below 1e15, so a step is below
            // 2e15, while 2^52 is about 4.5e15.
            if (std::abs(delta) > qint64(1) << 52 || std::abs(tenths + delta) > qint64(1) << 52)
                return false;
            tenths += delta;
            entry.kind = Kind::Number;
            entry.value = double(tenths) / 10;
            break;
        }
        case Double: {
            if (!getDouble(in, end, entry.value))
                return false;
            entry.kind = Kind::Number;
            break;
        }
        case Text: {
            quint64 length = 0;
            // The length is held against the bytes left before any character is read.
            if (!getVarint(in, end, length) || length > quint64(end - in))
                return false;
            entry.text = QString::fromLatin1(in, qsizetype(length));
            in += length;
            entry.kind = Kind::Text;
            break;
        }
        // Two tag bits leave only 3, an end, for this branch.
        default:
            entry.kind = Kind::End;
            break;
        }
        take(entry);
    }
    // Bytes left over mean that `count` was too low. The entries have already gone to `take` by
    // then, so a caller who wants all or nothing must collect them first, as readStored does.
    return in == end;
}

QByteArray SamplePack::compress(QByteArrayView raw)
{
    // ZSTD_compressBound gives the worst case, so the output fits even when the data does not
    // shrink; the spare room is cut off below.
    QByteArray packed(qsizetype(ZSTD_compressBound(std::size_t(raw.size()))), Qt::Uninitialized);
    const std::size_t size = ZSTD_compress(packed.data(), std::size_t(packed.size()), raw.data(),
                                           std::size_t(raw.size()), 3);
    if (ZSTD_isError(size))
        return {};
    packed.truncate(qsizetype(size));
    return packed;
}

bool SamplePack::decompress(QByteArrayView packed, qsizetype limit, QByteArray &raw)
{
    const unsigned long long size =
        ZSTD_getFrameContentSize(packed.data(), std::size_t(packed.size()));
    // The size comes from the frame's header, so a frame that claims more than `limit` is refused
    // before memory is taken for it.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > quint64(limit))
        return false;
    raw.resize(qsizetype(size));
    const std::size_t done = ZSTD_decompress(raw.data(), std::size_t(raw.size()), packed.data(),
                                             std::size_t(packed.size()));
    return !ZSTD_isError(done) && done == size;
}

bool SamplePack::readStored(int packing, qint64 firstTime, qint64 lastTime, qint64 count,
                            QByteArrayView data, const std::function<void(const Entry &)> &take)
{
    if (count < 0 || count > RawLimit || lastTime < firstTime) // an entry takes a byte at least
        return false;
    QByteArray raw;
    // With packing 0, `raw` stays empty and `data` is read where it lies.
    if (packing == 1 && !decompress(data, RawLimit, raw))
        return false;
    if (packing != 0 && packing != 1)
        return false;
    // Read whole before any of it is handed on: a damaged part gives nothing,
    // not its first entries and then garbage.
    std::vector<Entry> entries;
    bool inside = true;
    const bool whole = read(packing == 0 ? data : QByteArrayView(raw), firstTime, int(count),
                            [&](const Entry &entry) {
                                // Steps are unsigned, so times only rise from firstTime and just
                                // the upper bound needs a check.
                                inside = inside && entry.time <= lastTime;
                                entries.push_back(entry);
                            });
    // A part with count 0 and no bytes passes and hands on nothing; otherwise the last entry must
    // fall exactly on lastTime.
    if (!whole || !inside || (!entries.empty() && entries.back().time != lastTime))
        return false;
    for (const Entry &entry : entries)
        take(entry);
    return true;
}

#include "SamplePack.h"

#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
enum Tag { Tenths = 0, Double = 1, Text = 2, End = 3 };

void putVarint(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(value | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

bool getVarint(const char *&in, const char *end, quint64 &value)
{
    value = 0;
    for (int shift = 0; shift < 64 && in < end; shift += 7) {
        const auto byte = quint8(*in++);
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

quint64 zigzag(qint64 value)
{
    return (quint64(value) << 1) ^ quint64(value >> 63);
}

qint64 unzigzag(quint64 value)
{
    return qint64(value >> 1) ^ -qint64(value & 1);
}

// The value as a whole number of tenths, when that gives it back exactly.
bool exactTenths(double value, qint64 &tenths)
{
    const double scaled = value * 10;
    if (!(std::abs(scaled) < 1e15))
        return false;
    tenths = qint64(std::nearbyint(scaled));
    return double(tenths) / 10 == value;
}
} // namespace

void SamplePack::clear(qint64 firstTime)
{
    m_bytes.resize(0);
    m_firstTime = m_lastTime = firstTime;
    m_lastTenths = 0;
    m_count = 0;
}

void SamplePack::addTime(qint64 time, int tag)
{
    if (m_count == 0)
        m_firstTime = m_lastTime = time;
    time = std::max(time, m_lastTime); // never back in time, as the history itself
    putVarint(m_bytes, (quint64(time - m_lastTime) << 2) | quint64(tag));
    m_lastTime = time;
    ++m_count;
}

void SamplePack::addNumber(qint64 time, double value)
{
    qint64 tenths = 0;
    if (exactTenths(value, tenths)) {
        addTime(time, Tenths);
        putVarint(m_bytes, zigzag(tenths - m_lastTenths));
        m_lastTenths = tenths;
        return;
    }
    addTime(time, Double);
    char raw[sizeof(double)];
    std::memcpy(raw, &value, sizeof(double));
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        std::reverse(std::begin(raw), std::end(raw));
    m_bytes.append(raw, sizeof(double));
}

void SamplePack::addText(qint64 time, QStringView text)
{
    addTime(time, Text);
    putVarint(m_bytes, quint64(text.size()));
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
        if (!getVarint(in, end, head) || (head >> 2) > quint64(1) << 50 ||
            qint64(head >> 2) > std::numeric_limits<qint64>::max() - time)
            return false; // a step of more than 35,000 years is no time
        time += qint64(head >> 2);
        entry.time = time;
        entry.text.clear();
        entry.value = 0;
        switch (int(head & 3)) {
        case Tenths: {
            quint64 step = 0;
            if (!getVarint(in, end, step))
                return false;
            const qint64 delta = unzigzag(step);
            if (std::abs(delta) > qint64(1) << 52 || std::abs(tenths + delta) > qint64(1) << 52)
                return false;
            tenths += delta;
            entry.kind = Kind::Number;
            entry.value = double(tenths) / 10;
            break;
        }
        case Double: {
            if (end - in < qsizetype(sizeof(double)))
                return false;
            char raw[sizeof(double)];
            std::memcpy(raw, in, sizeof(double));
            if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
                std::reverse(std::begin(raw), std::end(raw));
            std::memcpy(&entry.value, raw, sizeof(double));
            in += sizeof(double);
            entry.kind = Kind::Number;
            break;
        }
        case Text: {
            quint64 length = 0;
            if (!getVarint(in, end, length) || length > quint64(end - in))
                return false;
            entry.text = QString::fromLatin1(in, qsizetype(length));
            in += length;
            entry.kind = Kind::Text;
            break;
        }
        default:
            entry.kind = Kind::End;
            break;
        }
        take(entry);
    }
    return in == end;
}

QByteArray SamplePack::compress(QByteArrayView raw)
{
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
                                inside = inside && entry.time <= lastTime;
                                entries.push_back(entry);
                            });
    if (!whole || !inside || (!entries.empty() && entries.back().time != lastTime))
        return false;
    for (const Entry &entry : entries)
        take(entry);
    return true;
}

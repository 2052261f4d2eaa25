/*
 * Packs the characters of lines one after another into large chunks, while m_lines records where
 * each line lies and whether it was cut. Chunks are neither moved nor released while the store
 * lives, so a view from bytes() stays good when more lines are appended.
 */
#include "LineStore.h"

#include <algorithm>

char *LineStore::reserve(std::size_t length)
{
    // A line never spans two chunks, which lets bytes() return one view; what is left of the old
    // chunk stays unused.
    if (m_chunks.empty() || m_chunkUsed + length > m_chunkCapacity) {
        m_chunkCapacity = std::max(ChunkSize, length); // a long line gets a chunk of its own
        m_chunks.emplace_back(
            new char[m_chunkCapacity]); // not zeroed: every byte is written before it is read
        m_chunkBytes += m_chunkCapacity;
        m_chunkUsed = 0;
    }
    char *place = m_chunks.back().get() + m_chunkUsed;
    m_chunkUsed += length;
    return place;
}

void LineStore::append(QStringView line, bool cut)
{
    // The length is capped below the top bit, which holds CutFlag.
    const std::size_t length = std::min(std::size_t(line.size()), std::size_t(CutFlag - 1));
    line = line.first(qsizetype(length));
    // An empty line takes no chunk space, only an index entry.
    char *out = length ? reserve(length) : nullptr;
    const std::uint32_t offset = length ? std::uint32_t(out - m_chunks.back().get()) : 0;
    for (QChar c : line)
        *out++ = char(c.unicode() <= 0xFF ? c.unicode() : '?'); // received text never exceeds 0xFF
    m_lines.push_back({std::uint32_t(m_chunks.empty() ? 0 : m_chunks.size() - 1), offset,
                       std::uint32_t(length) | (cut ? CutFlag : 0)});
}

QByteArrayView LineStore::bytes(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    const LineRef &ref = m_lines[std::size_t(index)];
    const std::uint32_t length = ref.length & ~CutFlag;
    if (length == 0)
        return {};
    return QByteArrayView(m_chunks[ref.chunk].get() + ref.offset, qsizetype(length));
}

std::size_t LineStore::memoryUsed() const
{
    return m_chunkBytes + m_lines.size() * sizeof(LineRef) + m_chunks.capacity() * sizeof(void *);
}

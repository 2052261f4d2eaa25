#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Every received line, kept for the life of the program at one byte per
// character (each character came from one received byte, so nothing is
// lost). Lines are packed into large chunks, so a 40-character line costs
// about 52 bytes, and appending costs the same however many lines are held.
class LineStore
{
public:
    // `cut`: the line reached the longest line kept whole and goes on in the
    // next one (no carriage return ended it).
    void append(QStringView line, bool cut = false);
    qsizetype size() const { return qsizetype(m_lines.size()); }
    bool isCut(qsizetype index) const
    {
        return index >= 0 && index < size() && (m_lines[std::size_t(index)].length & CutFlag);
    }
    QByteArrayView bytes(qsizetype index) const;
    QString line(qsizetype index) const { return QString::fromLatin1(bytes(index)); }
    // Memory held for the lines, in bytes (chunks and index).
    std::size_t memoryUsed() const;

private:
    struct LineRef {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length;
    };
    static constexpr std::size_t ChunkSize = 1 << 20;
    static constexpr std::uint32_t CutFlag = 1u << 31; // in LineRef::length

    char *reserve(std::size_t length);

    std::deque<LineRef> m_lines; // no reallocation copies as it grows
    std::vector<std::unique_ptr<char[]>> m_chunks;
    std::size_t m_chunkCapacity = 0; // of the last chunk
    std::size_t m_chunkUsed = 0;
    std::size_t m_chunkBytes = 0; // all chunks together
};

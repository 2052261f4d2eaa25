#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

// Every received line, kept for the life of the program byte for byte (each
// character came from one received byte, so nothing is lost).
//
// Lines are packed into chunks of about 256 KiB. Every chunk but the newest is
// kept compressed with zstd (report text is highly repetitive: the device's
// output shrinks more than tenfold), and the few chunks read last are kept
// plain in a small cache, so painting a screenful or reading lines in order
// decompresses a chunk at most once. Each chunk holds its own line lengths and
// cut flags: the store keeps no record per line, only one per chunk, and
// appending costs the same however many lines are held.
//
// Reading fills the cache, so even the const functions are for one thread
// only (the user interface's).
class LineStore
{
public:
    // Text of one chunk, unless a single line is longer (it gets a chunk of its own).
    static constexpr std::size_t ChunkBytes = 256 * 1024;
    // Lines of one chunk at most, so that a run of empty lines ends chunks too.
    static constexpr qsizetype ChunkLines = 16 * 1024;
    // Plain chunks kept besides the newest one.
    static constexpr int CachedChunks = 4;

    LineStore();
    ~LineStore();
    LineStore(const LineStore &) = delete;
    LineStore &operator=(const LineStore &) = delete;

    // `cut`: the line reached the longest line kept whole and goes on in the
    // next one (no carriage return ended it).
    void append(QStringView line, bool cut = false);
    qsizetype size() const { return m_lines; }
    bool isCut(qsizetype index) const;
    // The line's bytes. The view is valid only until the next call into the
    // store: any read may evict the chunk it points into, any append may
    // compress it.
    QByteArrayView bytes(qsizetype index) const;
    QString line(qsizetype index) const { return QString::fromLatin1(bytes(index)); }

    // Calls visit(index, bytes, cut) for each line of [first, last) in order,
    // decompressing each chunk once. `visit` returns false to stop, and must
    // not call into the store (the bytes point into it). Returns the line it
    // stopped at, or the end of the range.
    template <typename Visit>
    qsizetype forEachLine(qsizetype first, qsizetype last, Visit &&visit) const;

    // Memory held for the lines, in bytes (compressed chunks, the plain ones,
    // the index and the compressor's state).
    std::size_t memoryUsed() const;
    // Chunks held compressed, and how many times one was decompressed.
    qsizetype compressedChunks() const { return qsizetype(m_packed.size()); }
    std::size_t chunkLoads() const { return m_loads; }

private:
    static constexpr std::uint32_t CutBit = 1u << 31; // in Plain::ends
    // A line's length and cut flag take at most this many bytes in a chunk's
    // length list (a base-128 number of up to 32 bits).
    static constexpr std::size_t MaxLengthBytes = 5;

    // A chunk as text: its lines one after another, and where each ends. The
    // buffer keeps room after the text for the length list of every line,
    // which is written there when the chunk is compressed.
    struct Plain {
        std::unique_ptr<char[]> text;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::vector<std::uint32_t> ends; // end of each line in `text`, | CutBit

        qsizetype lines() const { return qsizetype(ends.size()); }
        QByteArrayView line(qsizetype k) const
        {
            const std::uint32_t start = k ? ends[std::size_t(k - 1)] & ~CutBit : 0;
            const std::uint32_t end = ends[std::size_t(k)] & ~CutBit;
            return QByteArrayView(text.get() + start, qsizetype(end - start));
        }
        bool isCut(qsizetype k) const { return ends[std::size_t(k)] & CutBit; }
    };
    // A finished chunk: the compressed text followed by its length list.
    struct Packed {
        qsizetype firstLine;
        std::unique_ptr<char[]> data;
        std::uint32_t size;        // compressed
        std::uint32_t textBytes;   // plain, then ...
        std::uint32_t lengthBytes; // ... the length list
    };
    struct Slot {
        qsizetype chunk = -1;
        std::uint64_t lastUse = 0;
        Plain plain;
    };
    struct FreeCompressor {
        void operator()(ZSTD_CCtx_s *context) const;
    };
    struct FreeDecompressor {
        void operator()(ZSTD_DCtx_s *context) const;
    };

    qsizetype openChunk() const { return qsizetype(m_packed.size()); }
    qsizetype firstLineOf(qsizetype chunk) const
    {
        return chunk < openChunk() ? m_packed[std::size_t(chunk)].firstLine
                                   : m_lines - m_open.lines();
    }
    qsizetype chunkOf(qsizetype index) const;
    const Plain &load(qsizetype chunk) const;
    Slot &leastRecentlyUsed() const;
    static void makeRoom(Plain &plain, std::size_t textBytes, qsizetype lines);
    void finishChunk();

    qsizetype m_lines = 0;
    Plain m_open; // the newest chunk, still growing
    std::vector<Packed> m_packed;
    std::size_t m_packedBytes = 0;
    std::unique_ptr<char[]> m_scratch; // the compressor's output before it is sized
    std::size_t m_scratchSize = 0;
    std::unique_ptr<ZSTD_CCtx_s, FreeCompressor> m_compressor;
    mutable std::unique_ptr<ZSTD_DCtx_s, FreeDecompressor> m_decompressor;
    mutable std::array<Slot, CachedChunks> m_cache;
    mutable std::uint64_t m_clock = 0;
    mutable std::size_t m_loads = 0;
};

template <typename Visit>
qsizetype LineStore::forEachLine(qsizetype first, qsizetype last, Visit &&visit) const
{
    first = std::max<qsizetype>(first, 0);
    last = std::min(last, size());
    while (first < last) {
        const qsizetype chunk = chunkOf(first);
        const qsizetype base = firstLineOf(chunk);
        const Plain &plain = load(chunk);
        const qsizetype end = std::min(last, base + plain.lines());
        for (; first < end; ++first) {
            if (!visit(first, plain.line(first - base), plain.isCut(first - base)))
                return first;
        }
    }
    return last;
}

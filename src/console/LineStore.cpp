/*
 * Packs received lines into chunks and hands them back by index. Appending copies a line into the
 * open chunk; when that is full, its text and list of line lengths are compressed together, and
 * the plain copy moves into the cache. Reading finds the chunk by binary search on first line
 * numbers, then takes it from the open chunk, the cache or, failing both, by decompressing it into
 * the least recently used slot. Open chunk and cache slots swap buffers, so each buffer must have
 * room for the text and the length list.
 */
#include "LineStore.h"

#include <zstd.h>

#include <cstring>
#include <new>

namespace
{
// zstd's fastest regular level: on report text in chunks of this size it
// compresses better than the default level (3), and faster.
constexpr int CompressionLevel = 1;
} // namespace

// Defined here so that the header needs only a forward declaration of zstd's types.
void LineStore::FreeCompressor::operator()(ZSTD_CCtx *context) const
{
    ZSTD_freeCCtx(context);
}

void LineStore::FreeDecompressor::operator()(ZSTD_DCtx *context) const
{
    ZSTD_freeDCtx(context);
}

LineStore::LineStore() = default;
LineStore::~LineStore() = default;

// A buffer holds the text and, after it, room for the length list. Buffers
// are reused between the newest chunk and the cache; one grown for a very
// long line is given back once it holds ordinary chunks again.
void LineStore::makeRoom(Plain &plain, std::size_t textBytes, qsizetype lines)
{
    const std::size_t needed = textBytes + std::size_t(lines) * MaxLengthBytes;
    const std::size_t wanted =
        std::max(needed, ChunkBytes + std::size_t(ChunkLines) * MaxLengthBytes);
    // Too large counts as unfit too: an ordinary chunk wants 262144 + 16384 * 5 = 344064 bytes, so
    // a buffer grown to a million for one line is replaced.
    if (plain.capacity >= needed && plain.capacity <= wanted)
        return;
    // The old buffer goes first, so the two are never held together. Its text is lost, so this may
    // be called only for a chunk about to be filled anew.
    plain.text.reset();
    plain.text.reset(new char[wanted]); // not zeroed: every byte is written before it is read
    plain.capacity = wanted;
}

void LineStore::append(QStringView line, bool cut)
{
    // Keeps every end offset below CutBit, which shares its 32 bits.
    const std::size_t length = std::min(std::size_t(line.size()), std::size_t(CutBit - 1));
    // An empty chunk takes a line of any length. With 262000 bytes used, a line of 200 would pass
    // 262144 and starts a new chunk.
    if (m_open.lines() > 0 && (m_open.used + length > ChunkBytes || m_open.lines() >= ChunkLines))
        finishChunk();
    // Asking for one line is enough: the minimum size covers a full ordinary chunk, and a first
    // line beyond ChunkBytes gets no company.
    if (m_open.lines() == 0)
        makeRoom(m_open, length, 1);
    char *out = m_open.text.get() + m_open.used;
    for (QChar c : line.first(qsizetype(length)))
        *out++ = char(c.unicode() <= 0xFF ? c.unicode() : '?'); // received text never exceeds 0xFF
    m_open.used += length;
    m_open.ends.push_back(std::uint32_t(m_open.used) | (cut ? CutBit : 0));
    ++m_lines;
}

// Compresses the newest chunk with its length list, then keeps it plain in
// the cache: the view shows the newest lines next.
void LineStore::finishChunk()
{
    char *const text = m_open.text.get();
    char *list = text + m_open.used;
    std::uint32_t start = 0;
    for (const std::uint32_t end : m_open.ends) {
        const std::uint32_t stop = end & ~CutBit;
        // Length and flag make one number, written seven bits at a time, lowest first. A cut line
        // of 200 bytes gives 401, stored as 0x91 0x03; an empty line still takes one byte.
        std::uint32_t value = ((stop - start) << 1) | (end & CutBit ? 1 : 0);
        start = stop;
        do {
            const auto low = std::uint8_t(value & 0x7F);
            value >>= 7;
            *list++ = char(low | (value ? 0x80 : 0));
        } while (value);
    }
    const std::size_t plainBytes = std::size_t(list - text);

    if (!m_compressor) {
        m_compressor.reset(ZSTD_createCCtx());
        if (!m_compressor)
            throw std::bad_alloc();
        ZSTD_CCtx_setParameter(m_compressor.get(), ZSTD_c_compressionLevel, CompressionLevel);
    }
    const std::size_t bound = ZSTD_compressBound(plainBytes);
    if (m_scratchSize < bound) {
        m_scratch.reset();
        m_scratch.reset(new char[bound]);
        m_scratchSize = bound;
    }
    const std::size_t packedBytes =
        ZSTD_compress2(m_compressor.get(), m_scratch.get(), m_scratchSize, text, plainBytes);
    if (ZSTD_isError(packedBytes))
        throw std::bad_alloc(); // the output has room for any input: only memory can fail
    // append() has not yet counted the line that caused this, so m_lines ends exactly where this
    // chunk does.
    Packed packed{m_lines - m_open.lines(), std::unique_ptr<char[]>(new char[packedBytes]),
                  std::uint32_t(packedBytes), std::uint32_t(m_open.used),
                  std::uint32_t(plainBytes - m_open.used)};
    std::memcpy(packed.data.get(), m_scratch.get(), packedBytes);
    m_packed.push_back(std::move(packed));
    m_packedBytes += packedBytes;

    Slot &slot = leastRecentlyUsed();
    // The evicted slot's buffer becomes the open one; the next append() checks its size.
    std::swap(slot.plain, m_open);
    slot.chunk = qsizetype(m_packed.size()) - 1;
    slot.lastUse = ++m_clock;
    m_open.used = 0;
    m_open.ends.clear();
}

LineStore::Slot &LineStore::leastRecentlyUsed() const
{
    // Slots never filled have lastUse 0, below any clock value given out, so they go first.
    return *std::min_element(m_cache.begin(), m_cache.end(),
                             [](const Slot &a, const Slot &b) { return a.lastUse < b.lastUse; });
}

qsizetype LineStore::chunkOf(qsizetype index) const
{
    if (index >= firstLineOf(openChunk()))
        return openChunk();
    const auto after = std::upper_bound(
        m_packed.begin(), m_packed.end(), index,
        [](qsizetype line, const Packed &chunk) { return line < chunk.firstLine; });
    return qsizetype(after - m_packed.begin()) - 1;
}

const LineStore::Plain &LineStore::load(qsizetype chunk) const
{
    if (chunk == openChunk())
        return m_open;
    for (Slot &slot : m_cache) {
        if (slot.chunk == chunk) {
            slot.lastUse = ++m_clock;
            return slot.plain;
        }
    }
    if (!m_decompressor) {
        m_decompressor.reset(ZSTD_createDCtx());
        if (!m_decompressor)
            throw std::bad_alloc();
    }
    const Packed &packed = m_packed[std::size_t(chunk)];
    // For the last compressed chunk, the next first line is the open chunk's.
    const qsizetype lines = firstLineOf(chunk + 1) - packed.firstLine;
    Slot &slot = leastRecentlyUsed();
    slot.chunk = -1; // until it is filled
    Plain &plain = slot.plain;
    makeRoom(plain, packed.textBytes, lines);
    const std::size_t plainBytes = std::size_t(packed.textBytes) + packed.lengthBytes;
    const std::size_t got = ZSTD_decompressDCtx(m_decompressor.get(), plain.text.get(),
                                                plain.capacity, packed.data.get(), packed.size);
    if (ZSTD_isError(got) || got != plainBytes)
        qFatal("LineStore: a chunk of held lines does not decompress (%s)",
               ZSTD_isError(got) ? ZSTD_getErrorName(got) : "wrong size");

    plain.used = packed.textBytes;
    plain.ends.clear();
    plain.ends.reserve(std::size_t(lines));
    const auto *list = reinterpret_cast<const std::uint8_t *>(plain.text.get() + plain.used);
    std::uint32_t end = 0;
    for (qsizetype line = 0; line < lines; ++line) {
        std::uint32_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t byte = *list++;
            value |= std::uint32_t(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                break;
        }
        // Adding up the lengths restores the end offsets: 401 gives 200 bytes and the cut flag.
        end += value >> 1;
        plain.ends.push_back(end | (value & 1 ? CutBit : 0));
    }
    slot.chunk = chunk;
    slot.lastUse = ++m_clock;
    ++m_loads;
    return plain;
}

bool LineStore::isCut(qsizetype index) const
{
    if (index < 0 || index >= size())
        return false;
    const qsizetype chunk = chunkOf(index);
    return load(chunk).isCut(index - firstLineOf(chunk));
}

QByteArrayView LineStore::bytes(qsizetype index) const
{
    if (index < 0 || index >= size())
        return {};
    const qsizetype chunk = chunkOf(index);
    return load(chunk).line(index - firstLineOf(chunk));
}

std::size_t LineStore::memoryUsed() const
{
    auto plainBytes = [](const Plain &plain) {
        return plain.capacity + plain.ends.capacity() * sizeof(std::uint32_t);
    };
    // Counts capacities, not bytes in use. zstd reports 0 for a context not yet made.
    std::size_t total = m_packedBytes + m_packed.capacity() * sizeof(Packed) + m_scratchSize +
                        plainBytes(m_open) + ZSTD_sizeof_CCtx(m_compressor.get()) +
                        ZSTD_sizeof_DCtx(m_decompressor.get());
    for (const Slot &slot : m_cache)
        total += plainBytes(slot.plain);
    return total;
}

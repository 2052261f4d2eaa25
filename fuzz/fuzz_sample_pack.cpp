// Arbitrary bytes as a part of the history store: a damaged file must give
// back what is readable or say it is damaged, never crash or read past what
// it holds. The first byte picks the packing, the next two the count the
// row claims; the rest is the stored data.
#include "SamplePack.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int packing = data[0] % 3;
    const int count = data[1] | (data[2] << 8);
    const QByteArrayView stored(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    qint64 previous = 1000;
    int entries = 0;
    const bool whole =
        SamplePack::readStored(packing, 1000, count, stored, [&](const SamplePack::Entry &entry) {
            if (entry.time < previous)
                std::abort(); // never back in time
            previous = entry.time;
            ++entries;
        });
    if (entries > count || (whole && entries != count))
        std::abort();
    // What was read packs again to the same entries.
    if (whole && packing == 0) {
        SamplePack again;
        SamplePack::readStored(0, 1000, count, stored,
                               [&](const SamplePack::Entry &entry) { again.add(entry); });
        if (again.count() != count)
            std::abort();
    }
    return 0;
}

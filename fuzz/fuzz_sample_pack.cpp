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
    // The raw decoder: never back in time, never more than it says.
    qint64 previous = 1000;
    int entries = 0;
    const bool whole = SamplePack::read(packing == 0 ? stored : QByteArrayView(), 1000, count,
                                        [&](const SamplePack::Entry &entry) {
                                            if (entry.time < previous)
                                                std::abort();
                                            previous = entry.time;
                                            ++entries;
                                        });
    if (entries > count || (whole && entries != count))
        std::abort();
    // A stored part: all of it or nothing, inside its times.
    for (qint64 last : {previous, qint64(1000) + data[1]}) {
        int handed = 0;
        const bool sound = SamplePack::readStored(packing, 1000, last, count, stored,
                                                  [&](const SamplePack::Entry &entry) {
                                                      if (entry.time > last)
                                                          std::abort();
                                                      ++handed;
                                                  });
        if ((sound && handed != count) || (!sound && handed != 0))
            std::abort();
    }
    return 0;
}

#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

// How samples are packed, byte for byte: the history in memory and the parts
// of the store on disk write the same entries, so a block and a part can be
// handed to each other as they are.
//
//   entry  = varint((time - previous time) << 2 | tag) payload
//   tag 0  = a reading or mark in tenths: varint(zigzag(tenths - previous tenths))
//   tag 1  = any other number: 8 bytes, IEEE 754 double, little-endian
//   tag 2  = a text: varint(length) then one byte per character (codes 0-255)
//   tag 3  = an end: monitoring stopped; no payload
//
// The first entry's time is relative to the first time of its block or
// part, and "previous tenths" start at 0.
namespace sampleformat
{
enum Tag { Tenths = 0, Double = 1, Text = 2, End = 3 };

constexpr int TagBits = 2;
constexpr quint64 TagMask = 3;
constexpr int VarintAtMost = 10; // bytes of a 64-bit varint

inline quint64 entryHead(qint64 step, int tag)
{
    return (quint64(step) << TagBits) | quint64(tag);
}

// Writes at `out`, which has room for VarintAtMost bytes; returns past it.
inline char *putVarint(char *out, quint64 value)
{
    while (value >= 0x80) {
        *out++ = char(value | 0x80);
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

// False when the bytes end first or it runs past 64 bits.
inline bool getVarint(const char *&in, const char *end, quint64 &value)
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

inline quint64 zigzag(qint64 value)
{
    return (quint64(value) << 1) ^ quint64(value >> 63);
}

inline qint64 unzigzag(quint64 value)
{
    return qint64(value >> 1) ^ -qint64(value & 1);
}

// The value as a whole number of tenths, when that gives it back exactly.
inline std::optional<qint64> exactTenths(double value)
{
    const double scaled = value * 10;
    if (!(std::abs(scaled) < 1e15))
        return std::nullopt;
    const auto tenths = qint64(std::nearbyint(scaled));
    if (double(tenths) / 10 != value)
        return std::nullopt;
    return tenths;
}

// A double's 8 bytes, little-endian whatever the machine.
inline char *putDouble(char *out, double value)
{
    char raw[sizeof(double)];
    std::memcpy(raw, &value, sizeof(double));
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        std::reverse(std::begin(raw), std::end(raw));
    std::memcpy(out, raw, sizeof(double));
    return out + sizeof(double);
}

// False when fewer than 8 bytes are left.
inline bool getDouble(const char *&in, const char *end, double &value)
{
    if (end - in < qsizetype(sizeof(double)))
        return false;
    char raw[sizeof(double)];
    std::memcpy(raw, in, sizeof(double));
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        std::reverse(std::begin(raw), std::end(raw));
    std::memcpy(&value, raw, sizeof(double));
    in += sizeof(double);
    return true;
}
} // namespace sampleformat

#pragma once

#include "BoardFields.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// The stored unit of the history on disk: one field's samples in time order,
// packed as the in-memory history packs them.
//
//   entry  = varint((time - previous time) << 2 | tag) payload
//   tag 0  = a reading or mark in tenths: varint(zigzag(tenths - previous tenths))
//   tag 1  = any other number: 8 bytes, IEEE 754 double, little-endian
//   tag 2  = a text: varint(length) then one byte per character (codes 0-255)
//   tag 3  = an end: monitoring stopped; no payload
//
// The first entry's time is relative to the pack's first time, and "previous
// tenths" start at 0. A pack is stored as it is or compressed with zstd.
class SamplePack
{
public:
    enum class Kind { Number, Text, End };
    struct Entry {
        qint64 time = 0;
        Kind kind = Kind::Number;
        double value = 0;
        QString text;
    };

    explicit SamplePack(qint64 firstTime = 0) : m_firstTime(firstTime), m_lastTime(firstTime) {}

    void addNumber(qint64 time, double value);
    void addText(qint64 time, QStringView text);
    void addEnd(qint64 time);
    void add(const Entry &entry); // an entry read from another pack

    bool isEmpty() const { return m_count == 0; }
    int count() const { return m_count; }
    qint64 firstTime() const { return m_firstTime; }
    qint64 lastTime() const { return m_lastTime; }
    const QByteArray &bytes() const { return m_bytes; }
    void clear(qint64 firstTime);

    // Reads a pack back, entry by entry. False (and nothing more read) when
    // the bytes are damaged: cut short, a number out of range, a time before
    // the previous one, more entries than `count` says.
    static bool read(QByteArrayView bytes, qint64 firstTime, int count,
                     const std::function<void(const Entry &)> &take);

    // A pack as the store keeps it: packing 0 as it is, 1 compressed with
    // zstd (at most RawLimit bytes unpacked). False when it is damaged.
    static constexpr qsizetype RawLimit = 64 << 20;
    // Its entries must lie within firstTime..lastTime, the last at lastTime;
    // a damaged part hands on nothing.
    static bool readStored(int packing, qint64 firstTime, qint64 lastTime, qint64 count,
                           QByteArrayView data, const std::function<void(const Entry &)> &take);

    // zstd; an empty result when compressing fails (then it is stored as it is).
    static QByteArray compress(QByteArrayView raw);
    // An empty optional-like result: false when the bytes are no zstd frame
    // of at most `limit` bytes.
    static bool decompress(QByteArrayView packed, qsizetype limit, QByteArray &raw);

private:
    void addTime(qint64 time, int tag);

    QByteArray m_bytes;
    qint64 m_firstTime;
    qint64 m_lastTime;
    qint64 m_lastTenths = 0;
    int m_count = 0;
};

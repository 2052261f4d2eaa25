#include "ReadingCsv.h"

#include "LineLog.h"
#include "NumberConversion.h"

#include <QDateTime>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

constexpr qsizetype ReadingAtMost = 32; // "-1.79769313486232e+308" and then some

// Readings are nearly always a whole number of tenths (the device sends
// tenths), and formatting those by hand is many times faster than the
// general conversion, which a flood of readings would otherwise spend most
// of its time in. Anything else goes the general way, so both agree always.
char *writeReading(char *out, double value)
{
    // Below 1e14 the tenths have at most 15 digits, which "%.15g" gives back
    // unchanged, in plain notation, when value is the double nearest them.
    if (std::abs(value) < 1e14) {
        const auto tenths = static_cast<std::int64_t>(std::nearbyint(value * 10));
        if (double(tenths) / 10 == value) {
            std::uint64_t magnitude = tenths < 0 ? std::uint64_t(-tenths) : std::uint64_t(tenths);
            if (tenths < 0)
                *out++ = '-';
            const char fraction = char('0' + magnitude % 10);
            magnitude /= 10;
            char digits[16];
            char *first = digits + sizeof digits;
            do {
                *--first = char('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            const size_t count = size_t(digits + sizeof digits - first);
            std::memcpy(out, first, count);
            out += count;
            if (fraction != '0') {
                *out++ = '.';
                *out++ = fraction;
            }
            return out;
        }
    }
    const QString text = conversion::formatReading(value, NumberFormat{u'.'});
    for (QChar c : text)
        *out++ = char(c.unicode());
    return out;
}

bool needsQuotes(char16_t c)
{
    return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
}

// A spreadsheet takes a cell starting with one of these for a formula (or
// strips the blank in front of one); the apostrophe keeps it text.
bool startsFormula(QStringView text)
{
    if (text.isEmpty())
        return false;
    const char16_t c = text.front().unicode();
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// The text as one CSV field in UTF-8, at most 3 + 3 * text.size() bytes.
char *writeText(char *out, QStringView text)
{
    bool quote = false;
    bool bytesOnly = true; // the device's text: one character per byte
    for (QChar c : text) {
        quote = quote || needsQuotes(c.unicode());
        bytesOnly = bytesOnly && c.unicode() <= 0xFF;
    }
    if (quote)
        *out++ = '"';
    if (startsFormula(text))
        *out++ = '\'';
    if (bytesOnly) {
        for (QChar c : text) {
            const char16_t code = c.unicode();
            if (code < 0x80) {
                *out++ = char(code);
                if (code == u'"')
                    *out++ = '"';
            } else {
                *out++ = char(0xC0 | (code >> 6));
                *out++ = char(0x80 | (code & 0x3F));
            }
        }
    } else {
        // Not from the device, but kept whole all the same. No byte of a
        // multi-byte UTF-8 sequence is a quote, so quotes are found bytewise.
        for (char byte : text.toUtf8()) {
            *out++ = byte;
            if (byte == '"')
                *out++ = '"';
        }
    }
    if (quote)
        *out++ = '"';
    return out;
}

} // namespace

ReadingCsv::ReadingCsv()
{
    for (int id = 0; id < boardfields::Count; ++id)
        m_names[size_t(id)] =
            QStringView(boardfields::info(boardfields::FieldId(id)).name).toLatin1() + ',';
}

void ReadingCsv::setTime(qint64 msecsSinceEpoch)
{
    // Deliveries come many to a millisecond in a flood: one stamp serves them all.
    if (msecsSinceEpoch == m_stampTime)
        return;
    m_stampTime = msecsSinceEpoch;
    m_stamp = LineLog::timeStamp(msecsSinceEpoch) + ',';
}

char *ReadingCsv::startRow(boardfields::FieldId field, qsizetype valueAtMost)
{
    Q_ASSERT(field < boardfields::Count);
    const QByteArray &name = m_names[field];
    const qsizetype start = m_rows.size();
    m_rows.resize(start + m_stamp.size() + name.size() + valueAtMost + 1);
    char *out = m_rows.data() + start;
    std::memcpy(out, m_stamp.constData(), size_t(m_stamp.size()));
    out += m_stamp.size();
    std::memcpy(out, name.constData(), size_t(name.size()));
    return out + name.size();
}

void ReadingCsv::endRow(char *end)
{
    *end++ = '\n';
    m_rows.resize(end - m_rows.constData()); // drops the unused room, keeps the capacity
}

void ReadingCsv::reading(boardfields::FieldId field, double value)
{
    endRow(writeReading(startRow(field, ReadingAtMost), value));
}

void ReadingCsv::mark(boardfields::FieldId field, bool on)
{
    char *out = startRow(field, 3);
    std::memcpy(out, on ? "ON" : "OFF", on ? 2 : 3);
    endRow(out + (on ? 2 : 3));
}

void ReadingCsv::text(boardfields::FieldId field, QStringView text)
{
    endRow(writeText(startRow(field, 3 + 3 * text.size()), text));
}

void ReadingCsv::event(QByteArrayView field, QByteArrayView value)
{
    m_rows += m_stamp;
    m_rows += field;
    m_rows += ',';
    m_rows += value;
    m_rows += '\n';
}

QByteArray ReadingCsv::readingText(double value)
{
    char text[ReadingAtMost];
    return QByteArray(text, writeReading(text, value) - text);
}

/*
 * Turns the bytes of a reading CSV, arriving in pieces, back into typed rows. feed appends to a
 * buffer and process looks there for line feeds outside quotes; a record found goes through
 * handleRecord and readRow, and a good reading, mark or text ends in the row handler. A record
 * that fails is noted by skip, and scanning resumes after its first line. Scan position, quote
 * state and line number are kept between calls, so a row may be split anywhere. finish must follow
 * the last piece, as only it accounts for what is still pending.
 */
#include "ReadingCsvReader.h"

#include "DisplayText.h"

#include "Exception.h"
#include "ReadingCsv.h"

#include <QDir>
#include <QFileDevice>
#include <QIODevice>
#include <QStringDecoder>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <utility>

namespace
{

const QByteArrayView HeaderLine = ReadingCsv::Header.chopped(1); // without its line feed

// A value as a reason shows it: a line of garbage must not make a message of
// pages, and the device's control codes (a log keeps them) are escaped.
QString shown(QByteArrayView bytes)
{
    constexpr qsizetype AtMost = 40;
    // Bytes that are not UTF-8 become replacement characters, so a reason can be made from any
    // garbage. The limit counts UTF-16 units of the decoded text, not bytes.
    const QString text = QString::fromUtf8(bytes);
    return text.size() <= AtMost ? displaytext::quoted(text)
                                 : displaytext::quoted(QStringView(text).left(AtMost)) + u'…';
}

// Takes exactly count ASCII digits, with no sign or space. The caller must make sure that at +
// count lies within text; value is left half built on failure.
bool readDigits(QByteArrayView text, qsizetype at, int count, int &value)
{
    value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool isLeapYear(int year)
{
    // By these rules 2000 and 2024 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must be 1 to 12; readTime checks that before it calls.
    return month == 2 && isLeapYear(year) ? 29 : Days[month - 1];
}

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// days_from_civil): no time zone lookup, as the stamp carries its offset.
qint64 daysSinceEpoch(int year, int month, int day)
{
    // The year is counted from March, which puts a leap day last: January and February belong to
    // the year before. For 1970-01-01 that gives year 1969, era 4, year 369 of the era and day 306
    // of the year, so 584388 + 135080 - 719468 = 0.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 falls
    // in era -1, as year 399 of it.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// What the writer puts an apostrophe in front of.
bool startsFormula(QByteArrayView text)
{
    // A lone apostrophe leaves an empty rest in readRow, and front() needs at least one byte.
    if (text.isEmpty())
        return false;
    const char c = text.front();
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// The text of the largest doubles, which lies just past the largest and so
// would read as out of range.
bool isLargestDouble(QByteArrayView text)
{
    return (text.startsWith('-') ? text.sliced(1) : text) == "1.79769313486232e+308";
}

} // namespace

ReadingCsvReader::ReadingCsvReader(RowHandler onRow, qsizetype rowAtMost)
    : m_onRow(std::move(onRow)), m_rowAtMost(rowAtMost)
{
    // A name's position in the array is its field id; readRow relies on that to turn a match back
    // into an id.
    for (int id = 0; id < boardfields::Count; ++id)
        m_names[size_t(id)] =
            QStringView(boardfields::info(boardfields::FieldId(id)).name).toLatin1();
}

void ReadingCsvReader::feed(QByteArrayView bytes)
{
    // Still inside an overlong line: its bytes are dropped up to the line feed, quotes ignored.
    // The line is counted here, as process left m_line on it.
    if (m_discarding) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        if (lineFeed < 0)
            return;
        m_discarding = false;
        ++m_line;
        bytes = bytes.sliced(lineFeed + 1);
    }
    // Done once per piece, not once per row, to move the bytes less often. m_scanned shifts along,
    // so with a row starting at 90 and 100 bytes scanned, 10 stay and none is scanned twice.
    if (m_rowStart > 0) { // only the incomplete row is kept
        m_buffer.remove(0, m_rowStart);
        m_scanned -= m_rowStart;
        m_rowStart = 0;
    }
    m_buffer.append(bytes);
    process();
}

void ReadingCsvReader::finish()
{
    // What is pending is either a line without its line feed or lines held by an open quote. Each
    // round drops one line and lets process read the rest afresh, so good rows behind a bad quote
    // are still delivered, and the loop ends because m_rowStart moves forward.
    while (!m_discarding && m_rowStart < m_buffer.size()) {
        const qsizetype lineFeed = m_buffer.indexOf('\n', m_rowStart);
        if (lineFeed < 0) {
            skip(m_line, QStringLiteral("cut short by the end of the file"));
            break;
        }
        // Lines held back by a quote opened and never closed: they may be rows.
        skip(m_line, QStringLiteral("a quote that is never closed"));
        skipFirstLine(lineFeed);
        process();
    }
    // Only the pending row's state is cleared; counts and problems stay for the caller to read.
    m_discarding = false;
    m_buffer.clear();
    m_rowStart = m_scanned = 0;
    m_inQuotes = false;
}

void ReadingCsvReader::read(QIODevice &device, qsizetype chunkSize)
{
    QByteArray chunk(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 count = device.read(chunk.data(), chunkSize);
        if (count < 0) {
            // Only a file device has a name to put in the message.
            const auto *file = qobject_cast<const QFileDevice *>(&device);
            throw Exception(
                file
                    ? QStringLiteral("The file %1 cannot be read: %2.")
                          .arg(QDir::toNativeSeparators(file->fileName()), device.errorString())
                    : QStringLiteral("The readings cannot be read: %1.").arg(device.errorString()));
        }
        // Zero is taken as the end of the data.
        if (count == 0)
            break;
        feed(QByteArrayView(chunk.constData(), count));
    }
    finish();
}

QString ReadingCsvReader::skippedSummary() const
{
    if (m_skippedCount == 0)
        return {};
    // skip stores the first problem along with the first count, so the list is not empty here.
    const Problem &first = m_problems.front();
    if (m_skippedCount == 1)
        return QStringLiteral("1 row skipped (line %1: %2)").arg(first.line).arg(first.reason);
    return QStringLiteral("%1 rows skipped (first: line %2: %3)")
        .arg(m_skippedCount)
        .arg(first.line)
        .arg(first.reason);
}

// Resumes at m_scanned with the quote state left by the last call, so a long row coming in many
// pieces is not scanned from its start each time.
void ReadingCsvReader::process()
{
    for (;;) {
        const char *data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        qsizetype i = m_scanned;
        for (; i < size; ++i) {
            const char c = data[i];
            if (c == '"') {
                // For "a""b" the state goes on, off, on, off; a line feed counts as a row end only
                // while it is off.
                m_inQuotes = !m_inQuotes; // a doubled quote closes and opens again
            } else if (c == '\n' && !m_inQuotes) {
                const QByteArrayView record(data + m_rowStart, i - m_rowStart);
                if (handleRecord(record, m_line)) {
                    // A quoted text may hold line feeds: a record with two of them moves the count
                    // on by three lines.
                    m_line += 1 + std::count(record.begin(), record.end(), '\n');
                    m_rowStart = i + 1;
                } else {
                    // A quote gone wrong may have swallowed the rows after it:
                    // only the first line goes, the others are read again.
                    const qsizetype inner = record.indexOf('\n');
                    skipFirstLine(inner < 0 ? i : m_rowStart + inner);
                    // The loop's ++i then lands on the first byte of the next line.
                    i = m_rowStart - 1;
                }
            }
        }
        m_scanned = size;
        // With all complete rows gone, the remainder is one unfinished row; it may wait for more
        // bytes only while it is within the limit.
        if (size - m_rowStart <= m_rowAtMost + 1) // room for a CR before the line feed
            return;
        skip(m_line, QStringLiteral("longer than %1 bytes").arg(m_rowAtMost));
        // A line feed in here was passed over inside quotes, so the quote may be the fault: only
        // the first line goes and the scan restarts behind it.
        const qsizetype lineFeed = m_buffer.indexOf('\n', m_rowStart);
        if (lineFeed >= 0) {
            skipFirstLine(lineFeed);
            continue;
        }
        // The rest of this line is dropped as it comes, never held.
        m_discarding = true;
        m_buffer.resize(0);
        m_rowStart = m_scanned = 0;
        // The line after the dropped one has to start outside quotes.
        m_inQuotes = false;
        return;
    }
}

void ReadingCsvReader::skipFirstLine(qsizetype lineFeed)
{
    // lineFeed is a position in m_buffer, not in a record. Quotes count as closed from here,
    // whatever the dropped line opened.
    m_rowStart = m_scanned = lineFeed + 1;
    m_inQuotes = false;
    ++m_line;
}

bool ReadingCsvReader::handleRecord(QByteArrayView record, qint64 line)
{
    if (m_atStart && record.startsWith("\xEF\xBB\xBF")) // a byte order mark, left by an editor
        record = record.sliced(3);
    if (record.endsWith('\r'))
        record.chop(1);
    // An empty line is neither a row nor damage, and it leaves m_atStart set for the line after
    // it.
    if (record.isEmpty())
        return true;
    // Whole in one piece, it may not have been seen while incomplete.
    if (record.size() > m_rowAtMost) {
        skip(line, QStringLiteral("longer than %1 bytes").arg(m_rowAtMost));
        return false;
    }
    // Anywhere, as two logs put one after the other have it twice.
    if (record == HeaderLine) {
        m_atStart = false;
        return true;
    }
    QString reason;
    // Cleared before the row is tried, so only the first record can be blamed on a missing header;
    // if it reads, the file passes without one.
    const bool wasAtStart = std::exchange(m_atStart, false);
    if (readRow(record, reason))
        return true;
    skip(line,
         wasAtStart ? QStringLiteral("not a reading log: no header time,field,value") : reason);
    return false;
}

bool ReadingCsvReader::readRow(QByteArrayView record, QString &reason)
{
    // The fields are views into the record or m_unquoted, good only until the next split or change
    // of the buffer.
    if (!splitFields(record, reason))
        return false;

    Row row;
    if (!readTime(m_fields[0], row.msecsSinceEpoch)) {
        reason = QStringLiteral("bad time ") + shown(m_fields[0]);
        return false;
    }

    // Tested after the time, so an alarm row with a bad time is still skipped. A good one is not
    // counted and does not reach the handler.
    if (m_fields[1].startsWith("Alarm"))
        return true; // an alarm raised or cleared: the log's own, not a reading
    const auto name = std::find(m_names.begin(), m_names.end(), m_fields[1]);
    if (name == m_names.end()) {
        reason = QStringLiteral("unknown field ") + shown(m_fields[1]);
        return false;
    }
    row.field = boardfields::FieldId(name - m_names.begin());
    row.kind = boardfields::info(row.field).kind;

    const QByteArrayView value = m_fields[2];
    switch (row.kind) {
    case boardfields::Kind::Reading: {
        // The writer's "%.15g" text, "inf" and "nan" included, read back to
        // the double nearest it.
        const char *end = value.data() + value.size();
        // from_chars ignores the locale, so the point is read the same everywhere.
        auto result = std::from_chars(value.data(), end, row.value);
        if (result.ec == std::errc::result_out_of_range && isLargestDouble(value)) {
            row.value = value.startsWith('-') ? -DBL_MAX : DBL_MAX;
            result.ec = std::errc();
        }
        // The whole value must be used up: "21.5x" stops at the x and is refused.
        if (value.isEmpty() || result.ec != std::errc() || result.ptr != end) {
            reason = QStringLiteral("bad reading ") + shown(value);
            return false;
        }
        break;
    }
    case boardfields::Kind::Mark:
        if (value == "ON") {
            row.value = 1;
        } else if (value == "OFF") {
            row.value = 0;
        } else {
            reason = QStringLiteral("bad mark ") + shown(value);
            return false;
        }
        break;
    case boardfields::Kind::Text: {
        // "'=x" becomes "=x", while "'abc" keeps its apostrophe.
        const QByteArrayView text =
            value.startsWith('\'') && startsFormula(value.sliced(1)) ? value.sliced(1) : value;
        // Stateless makes a character cut off at the end an error instead of something to be
        // continued; ConvertInitialBom keeps a leading U+FEFF as part of the text.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        // The decoding runs in this assignment, so hasError means something only after it.
        row.text = decoder.decode(text);
        if (decoder.hasError()) {
            reason = QStringLiteral("text that is not UTF-8");
            return false;
        }
        break;
    }
    }
    // Reached only when each part has been read, so the handler never gets half a row.
    ++m_rowCount;
    m_onRow(row);
    return true;
}

bool ReadingCsvReader::splitFields(QByteArrayView record, QString &reason)
{
    int count = 0;
    qsizetype i = 0;
    const qsizetype size = record.size();
    for (;;) {
        QByteArrayView field;
        if (i < size && record[i] == '"') {
            // Each column has its own buffer, so views of earlier ones stay valid. Columns past
            // the third share the last buffer; such a row is refused by its count.
            QByteArray &unquoted = m_unquoted[size_t(std::min(count, 2))];
            unquoted.resize(0);
            ++i;
            for (;;) {
                const qsizetype quote = record.indexOf('"', i);
                if (quote < 0) {
                    reason = QStringLiteral("a quote that is never closed");
                    return false;
                }
                unquoted.append(record.sliced(i, quote - i));
                i = quote + 1;
                if (i < size && record[i] == '"') { // a quote in the text
                    unquoted.append('"');
                    ++i;
                    continue;
                }
                break;
            }
            // After the closing quote only a comma or the end may follow.
            if (i < size && record[i] != ',') {
                reason = QStringLiteral("a stray quote");
                return false;
            }
            field = unquoted;
        } else {
            qsizetype end = record.indexOf(',', i);
            if (end < 0)
                end = size;
            field = record.sliced(i, end - i);
            if (field.contains('"')) {
                reason = QStringLiteral("a stray quote");
                return false;
            }
            i = end;
        }
        if (count < 3)
            m_fields[size_t(count)] = field;
        ++count;
        // A comma at the very end still leads to one more round, so "t,f," has an empty third
        // column and "t,f" has only two columns.
        if (i >= size)
            break;
        ++i; // the comma
    }
    if (count != 3) {
        reason = count == 1 ? QStringLiteral("1 column, not 3")
                            : QStringLiteral("%1 columns, not 3").arg(count);
        return false;
    }
    return true;
}

// yyyy-MM-ddTHH:mm:ss.zzz+hh:mm, as LineLog::timeStamp writes it.
bool ReadingCsvReader::readTime(QByteArrayView text, qint64 &msecs)
{
    // Many rows share a stamp: one delivery's values.
    if (!m_stamp.isEmpty() && text == m_stamp) {
        msecs = m_stampMsecs;
        return true;
    }
    // The length is checked first, which keeps the fixed positions below within the text.
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.' ||
        (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return false;
    int year, month, day, hour, minute, second, milli, offsetHours, offsetMinutes;
    if (!readDigits(text, 0, 4, year) || !readDigits(text, 5, 2, month) ||
        !readDigits(text, 8, 2, day) || !readDigits(text, 11, 2, hour) ||
        !readDigits(text, 14, 2, minute) || !readDigits(text, 17, 2, second) ||
        !readDigits(text, 20, 3, milli) || !readDigits(text, 24, 2, offsetHours) ||
        !readDigits(text, 27, 2, offsetMinutes))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59 || offsetHours > 23 || offsetMinutes > 59)
        return false;
    // Local time is ahead of UTC by the offset, so it is subtracted: 1970-01-01T01:00:00.250+01:00
    // gives 3600 - 3600 = 0 seconds, then 250 ms.
    const qint64 offset = (text[23] == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    const qint64 seconds =
        daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    msecs = seconds * 1000 + milli;
    // A copy, as text points into memory that is reused. Only a time that passed the checks gets
    // here, so a bad one is never remembered.
    m_stamp = text.toByteArray();
    m_stampMsecs = msecs;
    return true;
}

void ReadingCsvReader::skip(qint64 line, const QString &reason)
{
    // The count goes on after the list is full.
    ++m_skippedCount;
    if (m_problems.size() < ProblemsKept)
        m_problems.append({line, reason});
}

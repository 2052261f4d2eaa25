// Reading the reading CSV back: what the log wrote comes back the same,
// damaged rows are skipped with their line and reason and the rows around
// them kept, and the file may come in pieces of any size.
#include "Exception.h"
#include "LineLog.h"
#include "ReadingCsv.h"
#include "ReadingCsvReader.h"
#include "ReadingLog.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <ctime>
#include <limits>

using boardfields::FieldId;
using boardfields::LevelQuantity;
using Row = ReadingCsvReader::Row;

namespace
{
// Fields of each kind are needed, since the kind decides how a value is written and read back: the
// temperatures are readings, the fan is a mark and the heater's last run is a text.
const FieldId Temperature1 = boardfields::levelField(LevelQuantity::Temperature, 1);
const FieldId Temperature3 = boardfields::levelField(LevelQuantity::Temperature, 3);
const FieldId Fan1 = boardfields::levelField(LevelQuantity::Fan, 1);
const FieldId HeaterLastRun2 = boardfields::levelField(LevelQuantity::HeaterLastRun, 2);

// 2026-12-15T12:04:05.123Z; the tests run in Central European time.
constexpr qint64 Winter = 1797336245123;
const QByteArray Header = ReadingCsv::Header.toByteArray();
// The local form of Winter, an hour ahead of UTC. It is fixed text, so it holds only under the
// zone that initTestCase sets and checks.
const QByteArray Stamp = "2026-12-15T13:04:05.123+01:00";

// What one pass of the reader gave, copied out so that it outlives the reader. Two passes over the
// same bytes can be compared through it.
struct Read {
    QList<Row> rows;
    qint64 skipped = 0;
    QList<ReadingCsvReader::Problem> problems;
};

// Feeds the file to a new reader in slices of chunk bytes, the last one shorter. chunk must be
// above zero, or the loop would never move on. An empty file is not fed at all and goes straight
// to finish().
Read readInChunks(const QByteArray &file, qsizetype chunk,
                  qsizetype rowAtMost = ReadingCsvReader::DefaultRowAtMost)
{
    Read read;
    ReadingCsvReader reader([&](const Row &row) { read.rows.append(row); }, rowAtMost);
    // With 10 bytes and a chunk of 7, the slices are 0 to 6 and 7 to 9; without the min, the
    // second would reach past the end, which sliced() does not allow.
    for (qsizetype at = 0; at < file.size(); at += chunk)
        reader.feed(QByteArrayView(file).sliced(at, std::min(chunk, file.size() - at)));
    // Must come after the last piece and before the counts are taken: a row without a line feed,
    // or a quote still open, can be judged only once no more bytes can follow.
    reader.finish();
    read.skipped = reader.skippedCount();
    read.problems = reader.problems();
    return read;
}

// The rows as the writer writes them: equal bytes mean equal rows.
QByteArray written(const QList<Row> &rows)
{
    ReadingCsv csv;
    for (const Row &row : rows) {
        // The writer stamps rows with the time set last, so each row sets its own before it is
        // written.
        csv.setTime(row.msecsSinceEpoch);
        // The kind tells which member of the row holds its value: value for readings and marks,
        // text for texts.
        switch (row.kind) {
        case boardfields::Kind::Reading:
            csv.reading(row.field, row.value);
            break;
        case boardfields::Kind::Mark:
            // A mark is read back as 1 or 0, and the writer takes a bool.
            csv.mark(row.field, row.value != 0);
            break;
        case boardfields::Kind::Text:
            csv.text(row.field, row.text);
            break;
        }
    }
    // These are rows alone, without the header; a comparison with a whole file has to put Header
    // in front.
    return csv.rows();
}

// One line of text for all problems, so that a failed comparison prints what was wrong and where.
// The number goes in before the reason, so a percent sign in a reason is never taken for a place
// to fill.
QString problems(const Read &read)
{
    QStringList lines;
    for (const auto &problem : read.problems)
        lines << QStringLiteral("%1: %2").arg(problem.line).arg(problem.reason);
    return lines.join(QStringLiteral("; "));
}

} // namespace

// The tests use the writer as their measure: rows read are written again with written() and
// compared as bytes, which checks time, field and value at once.
class tst_ReadingCsvReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same
    // name once for each row of it.
    void shouldReadBackWhatTheLogWrote_data();
    void shouldReadBackWhatTheLogWrote();
    void shouldReadTimesToTheSameInstant_data();
    void shouldReadTimesToTheSameInstant();
    void shouldSkipDamagedRowsAndKeepTheOthers_data();
    void shouldSkipDamagedRowsAndKeepTheOthers();
    void shouldReadTheSameRowsInAnyPieces_data();
    void shouldReadTheSameRowsInAnyPieces();
    void shouldTellWhenTheFileCannotBeRead();

private:
    // Made once for the whole run and removed with the test object, so a file left in it is still
    // there for the next data row.
    QTemporaryDir m_dir;
};

// Qt Test runs this before the other slots. The zone has to be in place before a stamp is made,
// because the expected stamps carry Central European offsets.
void tst_ReadingCsvReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A fixed zone with a UTC offset and summer time, needing no zone files.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // qputenv changes only the environment; tzset makes the C library take the zone from it. The
    // sign is the POSIX one: CET-1 is an hour ahead of UTC. Summer time runs from the last Sunday
    // in March to the last in October.
    tzset();
    // Ties the two constants together: 12:04:05.123 UTC has to be stamped 13:04:05.123+01:00. If
    // the zone did not take effect, the run stops here rather than in every later test.
    QCOMPARE(LineLog::timeStamp(QDateTime::fromMSecsSinceEpoch(Winter)), Stamp);
}

void tst_ReadingCsvReader::shouldReadBackWhatTheLogWrote_data()
{
    QTest::addColumn<FieldId>("field");
    // A QVariant, as one column has to carry doubles, bools and texts.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected"); // the double the text names; 1/0; the text

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Value and expected differ where fifteen digits do not hold the double: 0.1 + 0.2 is
    // 0.30000000000000004 and comes back as 0.3, and 1e15 + 2 comes back as 1e15. The largest
    // double must come back exactly, although its fifteen digits, 1.79769313486232e308, would be
    // out of range.
    const struct {
        const char *name;
        double value;
        double expected;
    } readings[] = {
        {"tenths", 23.5, 23.5},
        {"negative tenths", -0.5, -0.5},
        {"whole", 30, 30},
        {"negative zero", -0.0, 0},
        {"not tenths", 0.1 + 0.2, 0.3}, // 15 digits name 0.3
        {"many digits", 123.456789012345678, 123.456789012346},
        {"small", 1.5e-7, 1.5e-7},
        {"beyond 15 digits", 1e15 + 2, 1e15},
        {"huge", -1e300, -1e300},
        {"largest", DBL_MAX, DBL_MAX},
        {"smallest", DBL_TRUE_MIN, DBL_TRUE_MIN},
        {"infinite", inf, inf},
        {"minus infinite", -inf, -inf},
        {"not a number", nan, nan},
    };
    for (const auto &reading : readings)
        QTest::newRow(reading.name)
            << Temperature3 << QVariant(reading.value) << QVariant(reading.expected);
    QTest::newRow("on") << Fan1 << QVariant(true) << QVariant(1.0);
    QTest::newRow("off") << Fan1 << QVariant(false) << QVariant(0.0);

    // Commas, quotes and line breaks that CSV has to quote, first characters that a spreadsheet
    // takes for a formula, and an apostrophe that belongs to the text itself. All must come back
    // unchanged, as must a byte order mark inside a text and the empty text. Line breaks and tabs
    // are escaped in the row's name to keep it on one line.
    for (const QString &text :
         {QStringLiteral("12:30 45 min"), QStringLiteral("a,b"), QStringLiteral("say \"hi\""),
          QStringLiteral("\""), QStringLiteral("=SUM(A1:A9)"), QStringLiteral("+1"),
          QStringLiteral("-5 min"), QStringLiteral("@home"), QStringLiteral("\tindented"),
          QStringLiteral("\rreturn"), QStringLiteral("'quoted already"), QStringLiteral("'"),
          QStringLiteral("=\"a,b\""), QStringLiteral("two\nlines"), QStringLiteral("two\r\nlines"),
          QStringLiteral("Grüße 23°C"), QStringLiteral("温度 ✓ 🌡"),
          QStringLiteral("\uFEFFbom"), QString()})
        QTest::newRow(
            qPrintable(QStringLiteral("text ") + QString(text)
                                                     .replace(u'\n', QStringLiteral("\\n"))
                                                     .replace(u'\r', QStringLiteral("\\r"))
                                                     .replace(u'\t', QStringLiteral("\\t"))))
            << HeaterLastRun2 << QVariant(text) << QVariant(text);
}

void tst_ReadingCsvReader::shouldReadBackWhatTheLogWrote()
{
    QFETCH(FieldId, field);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);

    const QString path = m_dir.filePath("readings.csv");
    // Each data row uses the same path, and the counts below expect this row's three values and
    // nothing from the row before. That there is no file yet the first time does not matter.
    QFile::remove(path);
    {
        // The value among others, so a misread row cannot take them with it.
        ReadingLog log(path, {});
        // The time holds for the writes that follow, so the first two values share Winter. The log
        // ends with this block, and the file is read right after without a flush, so the test also
        // relies on everything being written by then.
        log.beginWrites(Winter);
        log.readingWritten(Temperature1, 21.5);
        switch (boardfields::info(field).kind) {
        case boardfields::Kind::Reading:
            log.readingWritten(field, value.toDouble());
            break;
        case boardfields::Kind::Mark:
            log.markWritten(field, value.toBool());
            break;
        case boardfields::Kind::Text:
            log.textWritten(field, value.toString());
            break;
        }
        log.beginWrites(Winter + 1);
        log.markWritten(Fan1, true);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // readAll left the position at the end; the reader has to start from the first byte.
    QVERIFY(file.seek(0));

    QList<Row> rows;
    ReadingCsvReader reader([&](const Row &row) { rows.append(row); });
    reader.read(file, 7); // pieces that cut the stamp, the name and the text
    QCOMPARE(reader.skippedSummary(), QString());
    // A failed QCOMPARE leaves the test, so rows[1] and rows[2] below are reached only when they
    // exist.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(reader.rowCount(), 3);

    const Row &row = rows[1];
    QCOMPARE(row.msecsSinceEpoch, Winter);
    QCOMPARE(row.field, field);
    QCOMPARE(row.kind, boardfields::info(field).kind);
    if (row.kind == boardfields::Kind::Text) {
        QCOMPARE(row.text, expected.toString());
    } else {
        const double want = expected.toDouble();
        // NaN is not equal to itself, so it is asked for by name. Zero equals minus zero, so the
        // sign is compared as well: -0.0 was written and must come back as 0 without its sign.
        QVERIFY2(std::isnan(want)
                     ? std::isnan(row.value)
                     : row.value == want && std::signbit(row.value) == std::signbit(want),
                 qPrintable(QByteArray::number(row.value, 'g', 17)));
    }
    // The neighbours must be untouched, whatever the value between them held.
    QCOMPARE(rows[0].value, 21.5);
    QCOMPARE(rows[2].msecsSinceEpoch, Winter + 1);
    QCOMPARE(rows[2].field, Fan1);
    // Written again, the rows are the file's to the byte.
    QCOMPARE(Header + written(rows), contents);
}

void tst_ReadingCsvReader::shouldReadTimesToTheSameInstant_data()
{
    QTest::addColumn<QByteArray>("stamp");
    // For the foreign stamps the instant comes from Qt's own ISO parser. They cover offsets with
    // half and quarter hours, the leap day of 2000, and 2100, which has none. The last is dated
    // 1969, yet at an hour behind UTC it is 3,599,999 ms after the epoch.
    QTest::addColumn<qint64>("instant");

    // The log's own stamps, through the change to and from summer time: the
    // hour that comes twice is told apart by its offset.
    const struct {
        const char *name;
        qint64 instant;
    } instants[] = {
        {"winter", Winter},
        {"summer", 1783000000000},
        {"before summer time", 1774744199999}, // 2026-03-29T00:59:59.999Z
        {"summer time begun", 1774744200000},
        {"first 02:30 of the autumn", 1792888200000}, // 2026-10-25T00:30Z
        {"second 02:30 of the autumn", 1792891800000},
        {"the epoch", 0},
        {"before the epoch", -1},
        {"leap day", 1835433000456}, // 2028-02-29
    };
    // In spring, 01:59:59.999+01:00 is followed one millisecond later by 03:00:00.000+02:00. In
    // autumn, 02:30+02:00 and 02:30+01:00 are 3,600,000 ms apart with the same clock time.
    for (const auto &instant : instants)
        QTest::newRow(instant.name)
            << LineLog::timeStamp(QDateTime::fromMSecsSinceEpoch(instant.instant))
            << instant.instant;

    // Logs written in other zones.
    for (const char *stamp : {"2026-12-15T11:02:03.456-05:30", "2026-12-31T23:59:59.999+14:00",
                              "2027-01-01T00:00:00.000+00:00", "2000-02-29T12:00:00.001-00:00",
                              "2100-03-01T00:00:00.000+09:45", "1969-12-31T23:59:59.999-01:00"})
        QTest::newRow(stamp) << QByteArray(stamp)
                             << QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODateWithMs)
                                    .toMSecsSinceEpoch();
}

void tst_ReadingCsvReader::shouldReadTimesToTheSameInstant()
{
    QFETCH(QByteArray, stamp);
    QFETCH(qint64, instant);

    // The second row has a stamp of its own: the first's cannot stand in.
    const Read read =
        readInChunks(Header + Stamp + ",LblTemp1,1\n" + stamp + ",LblTemp1,2\n", 1024);
    // Compared first, so that a refused stamp shows its reason and not just a missing row.
    QCOMPARE(problems(read), QString());
    QCOMPARE(read.rows.size(), 2);
    QCOMPARE(read.rows[0].msecsSinceEpoch, Winter);
    QCOMPARE(read.rows[1].msecsSinceEpoch, instant);
}

void tst_ReadingCsvReader::shouldSkipDamagedRowsAndKeepTheOthers_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("kept"); // the good rows, as the writer writes them
    QTest::addColumn<qint64>("skipped");
    QTest::addColumn<QString>("first"); // line: reason of the first skipped
    QTest::addColumn<qsizetype>("rowAtMost");

    // This row and the next are spelled exactly as the writer spells them, since what is kept is
    // compared after being written again.
    const QByteArray before = Stamp + ",LblTemp1,21.5\n";
    const QByteArray after = Stamp + ",LblFan1,OFF\n";
    // The usual limit, for the rows where length is not what is tested.
    const qsizetype roomy = ReadingCsvReader::DefaultRowAtMost;

    // The damaged row on line 3, between two good ones.
    const struct {
        const char *name;
        QByteArray row;
        // Where a row has more than one fault, this fixes which is told: the row cut at 13:0 has a
        // bad time too, but its column count is named.
        const char *reason;
    } damaged[] = {
        {"unknown field", Stamp + ",LblFoo,1\n", "unknown field LblFoo"},
        {"field of another case", Stamp + ",lbltemp1,1\n", "unknown field lbltemp1"},
        {"thirteenth month", "2026-13-15T13:04:05.123+01:00,LblTemp1,1\n",
         "bad time 2026-13-15T13:04:05.123+01:00"},
        {"30 February", "2026-02-30T13:04:05.123+01:00,LblTemp1,1\n",
         "bad time 2026-02-30T13:04:05.123+01:00"},
        {"hour 24", "2026-12-15T24:00:00.000+01:00,LblTemp1,1\n",
         "bad time 2026-12-15T24:00:00.000+01:00"},
        {"no offset", "2026-12-15T13:04:05.123,LblTemp1,1\n", "bad time 2026-12-15T13:04:05.123"},
        {"no milliseconds", "2026-12-15T13:04:05+01:00,LblTemp1,1\n",
         "bad time 2026-12-15T13:04:05+01:00"},
        {"cut row ended by the next run", "2026-12-15T13:0\n", "1 column, not 3"},
        {"no value", Stamp + ",LblTemp1\n", "2 columns, not 3"},
        {"decimal comma", Stamp + ",LblTemp1,23,5\n", "4 columns, not 3"},
        {"letters in a reading", Stamp + ",LblTemp1,2x.5\n", "bad reading 2x.5"},
        {"empty reading", Stamp + ",LblTemp1,\n", "bad reading "},
        {"blank before a reading", Stamp + ",LblTemp1, 23.5\n", "bad reading  23.5"},
        {"reading out of range", Stamp + ",LblTemp1,1e999\n", "bad reading 1e999"},
        {"mark of another case", Stamp + ",LblFan1,on\n", "bad mark on"},
        {"mark as a number", Stamp + ",LblFan1,1\n", "bad mark 1"},
        {"text not UTF-8",
         Stamp + ",LblBackHeatTime1,Gr\xfc\xdf"
                 "e\n",
         "text that is not UTF-8"},
        {"quote after a quoted text", Stamp + ",LblBackHeatTime1,\"abc\"d\n", "a stray quote"},
        {"quote in a bare text", Stamp + ",LblBackHeatTime1,ab\"c\"\n", "a stray quote"},
        // Held open to the end of the file, it would take the rows after it.
        {"quote never closed", Stamp + ",LblBackHeatTime1,\"abc\n", "a quote that is never closed"},
        {"quote in a reading", Stamp + ",LblTemp1,2\"3\n", "a quote that is never closed"},
        {"long value", Stamp + ",LblTemp1," + QByteArray(50, 'x') + "\n",
         "bad reading xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…"},
        // The file holds device text as it came: the message escapes it.
        {"control codes in a reading", Stamp + ",LblTemp1,\x1b]0;x\x07\x1b[2J\n",
         "bad reading \\x1b]0;x\\x07\\x1b[2J"},
        {"control codes in a field's name", Stamp + ",Lbl\x1b[31m,1\n", "unknown field Lbl\\x1b[31m"},
    };
    // The count is 1LL because Qt Test wants the column's exact type, and a plain 1 would be an
    // int. The good row after the damaged one must be kept even where a quote was left open over
    // it.
    for (const auto &row : damaged)
        QTest::newRow(row.name) << Header + before + row.row + after << before + after << 1LL
                                << QStringLiteral("3: ") + QString::fromUtf8(row.reason) << roomy;

    // The first closes at the second: together they do not read, apart
    // the second quote is never closed; the rows they held are read alone.
    QTest::newRow("two stray quotes")
        << Header + before + Stamp + ",LblTemp1,2\"3\n" + after + Stamp + ",LblFan1,O\"N\n" + after
        << before + after + after << 2LL << QStringLiteral("3: a stray quote") << roomy;
    // The row is 247 bytes, 47 up to the text and 200 of text, against a limit of 100; the good
    // rows around it are well under.
    QTest::newRow("too long") << Header + before + Stamp + ",LblBackHeatTime1," +
                                     QByteArray(200, 'x') + "\n" + after
                              << before + after << 1LL << QStringLiteral("3: longer than 100 bytes")
                              << qsizetype(100);
    // The first line has 98 bytes and is within the limit; the quoted text passes it on the second
    // line. Each of the three lines then counts as skipped, and the row after them is kept.
    QTest::newRow("too long, in quotes over lines")
        << Header + before + Stamp + ",LblBackHeatTime1,\"" + QByteArray(50, 'x') + "\n" +
               QByteArray(50, 'x') + "\n" + QByteArray(50, 'x') + "\"\n" + after
        << before + after << 3LL << QStringLiteral("3: longer than 100 bytes") << qsizetype(100);
    // A 2 would be a good reading, but without a line feed it may be the start of 23.5, so the row
    // is not believed.
    QTest::newRow("cut at the end")
        << Header + before + after + Stamp + ",LblTemp1,2" << before + after << 1LL
        << QStringLiteral("4: cut short by the end of the file") << roomy;
    QTest::newRow("cut at the end in quotes")
        << Header + before + after + Stamp + ",LblBackHeatTime1,\"ab\nc" << before + after << 2LL
        << QStringLiteral("4: a quote that is never closed") << roomy;
    QTest::newRow("lines counted over a text of two")
        << Header + Stamp + ",LblBackHeatTime1,\"a\nb\"\n" + Stamp + ",LblFoo,1\n" + after
        << Stamp + ",LblBackHeatTime1,\"a\nb\"\n" + after << 1LL
        << QStringLiteral("4: unknown field LblFoo") << roomy;
    QTest::newRow("no header") << before + after << before + after << 0LL << QString() << roomy;
    // An alarm's raise and clear are the log's own rows: no reading, and no damage.
    QTest::newRow("alarm rows") << Header + before + Stamp + ",AlarmLblTemp1,raised\n" + after +
                                       Stamp + ",AlarmDeviceSilent,cleared\n"
                                << before + after << 0LL << QString() << roomy;
    QTest::newRow("two logs one after the other")
        << Header + before + Header + after << before + after << 0LL << QString() << roomy;
    QTest::newRow("byte order mark")
        << "\xEF\xBB\xBF" + Header + before << before << 0LL << QString() << roomy;
    QTest::newRow("not a reading log")
        << QByteArray("2026-12-15T13:04:05.123+01:00\tMAIN 21.5\n") + before << before << 1LL
        << QStringLiteral("1: not a reading log: no header time,field,value") << roomy;
}

void tst_ReadingCsvReader::shouldSkipDamagedRowsAndKeepTheOthers()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, kept);
    QFETCH(qint64, skipped);
    QFETCH(QString, first);
    QFETCH(qsizetype, rowAtMost);

    // A chunk longer than the file hands it over in one piece; how pieces are cut is the next
    // test's matter.
    const Read read = readInChunks(file, file.size() + 1, rowAtMost);
    QCOMPARE(written(read.rows), kept);
    QCOMPARE(read.skipped, skipped);
    // Only the first problem is compared, up to the first semicolon with a blank after it. The
    // reason with control codes has a semicolon too, but no blank follows it, so it stays whole.
    QCOMPARE(read.problems.isEmpty() ? QString()
                                     : problems(read).section(QStringLiteral("; "), 0, 0),
             first);
}

void tst_ReadingCsvReader::shouldReadTheSameRowsInAnyPieces_data()
{
    QTest::addColumn<qsizetype>("chunk");
    QTest::addColumn<bool>("crlf");

    // One byte at a time cuts everywhere: between the two bytes of a ü, between doubled quotes,
    // and between a carriage return and its line feed.
    for (const qsizetype chunk : {1, 2, 3, 7, 64, 1000})
        for (const bool crlf : {false, true})
            QTest::addRow("%lld bytes%s", qlonglong(chunk), crlf ? " CRLF" : "") << chunk << crlf;
}

void tst_ReadingCsvReader::shouldReadTheSameRowsInAnyPieces()
{
    QFETCH(qsizetype, chunk);
    QFETCH(bool, crlf);

    // Every way a row ends, is quoted, is skipped or is too long to keep.
    ReadingCsv csv;
    for (int i = 0; i < 40; ++i) {
        // A step of 997 ms gives each round a stamp of its own, with changing milliseconds.
        csv.setTime(Winter + i * 997);
        csv.reading(Temperature3, i * 0.7 - 3);
        csv.mark(Fan1, i % 2 == 0);
        // Every third text has quotes and a comma in it; the others are a single character of two
        // bytes.
        csv.text(HeaterLastRun2,
                 i % 3 == 0 ? QStringLiteral("=\"a,b\" \"\"") : QStringLiteral("ü"));
        // rows() gives the writer's own buffer, so damaged rows can be put in by hand between the
        // good ones. This one comes at i = 4, 13, 22 and 31.
        if (i % 9 == 4)
            csv.rows() += Stamp + ",LblFoo,1\n";
        // At i = 6, 19 and 32: 197 bytes, over the limit of 100 used below.
        if (i % 13 == 6)
            csv.rows() += Stamp + ",LblBackHeatTime1," + QByteArray(150, 'x') + "\n";
        if (i == 20)
            csv.rows() += Stamp + ",LblBackHeatTime1,\"never closed\n";
    }
    // The last row has no line feed, so it counts as cut short.
    QByteArray file = Header + csv.rows() + Stamp + ",LblTemp1,1";
    const Read whole = readInChunks(file, file.size(), 100);
    QCOMPARE(whole.rows.size(), 3 * 40);
    // Four unknown fields, three rows too long, one quote never closed and the row cut at the end.
    QCOMPARE(whole.skipped, 4 + 3 + 1 + 1);

    // Done after the whole file was read with plain line feeds, so both forms are held to the same
    // result. No good text here has a line feed in it, so the change touches only row ends.
    if (crlf)
        file.replace("\n", "\r\n");
    const Read pieces = readInChunks(file, chunk, 100);
    QCOMPARE(written(pieces.rows), written(whole.rows));
    QCOMPARE(pieces.skipped, whole.skipped);
    // Line numbers and reasons must match too: a carriage return may not show up in a reason, nor
    // count as a line.
    QCOMPARE(problems(pieces), problems(whole));
}

void tst_ReadingCsvReader::shouldTellWhenTheFileCannotBeRead()
{
    // Opens, but reading its start (an unmapped address) fails with EIO.
    QFile file("/proc/self/mem");
    // Opening must succeed, or the test would not get as far as the failing read.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<Row> rows;
    ReadingCsvReader reader([&](const Row &row) { rows.append(row); });
    try {
        reader.read(file);
        // Reached if the failed read passed for the end of an empty file.
        QFAIL("read /proc/self/mem from its start");
    } catch (const Exception &e) {
        // Without this, an empty reason on both sides would make the comparison below pass.
        QVERIFY(!file.errorString().isEmpty());
        QCOMPARE(
            e.message(),
            QStringLiteral("The file /proc/self/mem cannot be read: %1.").arg(file.errorString()));
    }
    QVERIFY(rows.isEmpty());
}

// The tests need no display, so a core application is enough. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ReadingCsvReader)
#include "tst_ReadingCsvReader.moc"

// The reading log: one CSV row per value a board field takes, with the
// delivery's time, safe to open in a spreadsheet, only ever appended to,
// written without being asked, a failure told once, never a cut row left in
// the file, and a pause while the disk is nearly full.
#include "Exception.h"
#include "LineLog.h"
#include "LogTarget.h"
#include "NumberConversion.h"
#include "ReadingCsv.h"
#include "ReadingLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>

using boardfields::FieldId;
using boardfields::LevelQuantity;

namespace
{
// A log puts this line first in a file that is new or empty. The tests compare whole files, so
// every expected content starts with it unless the file already held something.
const QByteArray Header = "time,field,value\n";

// These three ids cover the three kinds of value: a reading, a mark and a text. Their rows carry
// the names LblTemp3, LblFan1 and LblBackHeatTime2.
const FieldId Temperature3 = boardfields::levelField(LevelQuantity::Temperature, 3);
const FieldId Fan1 = boardfields::levelField(LevelQuantity::Fan, 1);
const FieldId HeaterLastRun2 = boardfields::levelField(LevelQuantity::HeaterLastRun, 2);

// 2026-12-15T12:04:05.123Z; the tests run in Central European time.
constexpr qint64 Winter = 1797336245123;
// Winter as local time, one hour ahead of UTC. It holds only after initTestCase has set the zone.
// At 29 bytes it makes up most of each row.
const QByteArray WinterStamp = "2026-12-15T13:04:05.123+01:00";

// A file that cannot be opened gives a marker rather than an empty array, so a missing file is
// never taken for an empty one in a comparison.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// One value, through the call for the kind of value the field holds.
void write(ReadingLog &log, FieldId field, const QVariant &value)
{
    // The field's kind picks the call and the conversion of the QVariant, so the value must
    // convert to that kind. There is no default branch: a value of a further kind would leave no
    // row, and the comparison of the file would show it.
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
}

// The file a fresh log leaves after one value written at Winter.
QByteArray logOfOne(const QString &path, FieldId field, const QVariant &value)
{
    {
        // The inner block ends the log's life before the file is read. Nothing here calls flush,
        // so it is the end of the log that guarantees the row is in the file.
        ReadingLog log(path, {});
        log.beginWrites(Winter);
        write(log, field, value);
        log.endWrites();
    }
    return contents(path);
}

QString latin1(const char *bytes, qsizetype size)
{
    // The size is passed because the bytes may contain a NUL, at which a plain C string would end.
    // Each byte becomes the character of the same number, so 0xE9 becomes U+00E9 and is C3 A9 in
    // the file's UTF-8.
    return QString::fromLatin1(bytes, size);
}

// Deliveries of a hundred readings and marks each, flushed every fifth;
// returns the rows as the file is to hold them.
QByteArray deliver(ReadingLog &log, int deliveries, double reading)
{
    QByteArray handed;
    // All deliveries carry the time Winter and the same reading, so one row text serves for the
    // whole call. It uses the log's own number format, which shouldFormatReadingsAsTheBoardDoes
    // checks separately.
    const QByteArray readingRow =
        WinterStamp + ",LblTemp3," + ReadingCsv::readingText(reading) + '\n';
    for (int delivery = 0; delivery < deliveries; ++delivery) {
        log.beginWrites(Winter);
        for (int i = 0; i < 100; ++i) {
            log.readingWritten(Temperature3, reading);
            log.markWritten(Fan1, true);
            handed += readingRow + WinterStamp + ",LblFan1,ON\n";
        }
        log.endWrites();
        // Flushes come after deliveries 5, 10, 15 and so on, so rows reach the writer in several
        // batches. With 12 deliveries there are flushes after the 5th and the 10th, and the one
        // after the loop covers the last two.
        if (delivery % 5 == 4)
            log.flush();
    }
    // Callers look at the file and at the messages as soon as this returns, so no row may still be
    // on its way by then.
    log.flush();
    return handed;
}

// %1 takes the path and %2 the system's reason. Tables that do not know the path yet fill %1 with
// the text "%1" and leave the path to the test.
const QString CannotWrite = QStringLiteral("The reading log %1 cannot be written: %2.\n"
                                           "Readings are no longer logged; monitoring goes on.");
const QString Resumed = QStringLiteral("The reading log %1 goes on: its disk has room again. "
                                       "Readings that changed while it was paused are in it.");
// The limits are fixed wording: the pause test sets other limits and still expects this text. The
// "%" after the 5 is followed by a space, not a digit, so arg() leaves it alone and replaces only
// %1.
const QString Paused = QStringLiteral(
    "The reading log %1 is paused: the disk holding it has less than 1 GiB or 5 % free. "
    "Readings are kept in memory (up to 4 MiB) until there is room again; monitoring goes on.");
// A kill -9 in the middle of a write cuts a row as a full disk does.
const QString EndedCutRow = QStringLiteral(
    "The reading log %1 ended in a cut row (the program was ended while writing, or the disk "
    "filled); it was ended before this run's rows.");
} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// and _data. initTestCase runs once at the start, cleanup after each row. Most tests use the same
// file name in m_dir, so they depend on cleanup to find no file there.
class tst_ReadingLog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void shouldWriteOneRowPerValue_data();
    void shouldWriteOneRowPerValue();
    void shouldFormatReadingsAsTheBoardDoes_data();
    void shouldFormatReadingsAsTheBoardDoes();
    void shouldStampRowsLikeTheLineLog_data();
    void shouldStampRowsLikeTheLineLog();
    void shouldGiveEachDeliveryItsOwnTime();
    void shouldWriteReadingsWithAPointWhateverTheLocale_data();
    void shouldWriteReadingsWithAPointWhateverTheLocale();
    void shouldAppendWithoutTouchingWhatIsThere_data();
    void shouldAppendWithoutTouchingWhatIsThere();
    void shouldWriteTheHeaderOnceAcrossRuns();
    void shouldWriteWithoutBeingAsked();
    void shouldTellAFailureToOpen_data();
    void shouldTellAFailureToOpen();
    void shouldShareADeviceWithTheLineLog_data();
    void shouldShareADeviceWithTheLineLog();
    void shouldCopeWithWhereItIsPointed_data();
    void shouldCopeWithWhereItIsPointed();
    void shouldPauseWhileTheDiskIsNearlyFull();

private:
    // Lives as long as the test object and takes its whole content with it, including the files
    // and the link that cleanup leaves alone.
    QTemporaryDir m_dir;
    // Takes the default locale when the object is built, before a test changes it, so that cleanup
    // can put it back.
    QLocale m_locale;
};

void tst_ReadingLog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A fixed zone with a UTC offset and summer time, needing no zone files.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library take up the new TZ value even if it has read the zone before. Every
    // expected stamp depends on this, from the +01:00 in WinterStamp to the changes of offset in
    // March and October.
    tzset();
}

void tst_ReadingLog::cleanup()
{
    // One test makes German the default. Without this line the tests after it would run with a
    // decimal comma.
    QLocale::setDefault(m_locale);
    // The log appends, so a file left behind would put its rows in front of the next test's and
    // break the comparison of whole files. If there is no file the call merely returns false,
    // which is ignored.
    QFile::remove(m_dir.filePath("readings.csv"));
}

void tst_ReadingLog::shouldWriteOneRowPerValue_data()
{
    QTest::addColumn<int>("field");
    // The type held must suit the field's kind, since write() converts it by that kind: a double
    // for a reading, a bool for a mark, a QString for a text.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("row"); // after the time

    QTest::newRow("readingTenths")
        << int(Temperature3) << QVariant(23.5) << QByteArray("LblTemp3,23.5");
    QTest::newRow("readingWhole") << int(Temperature3) << QVariant(30.0)
                                  << QByteArray("LblTemp3,30");
    QTest::newRow("readingZero") << int(Temperature3) << QVariant(0.0) << QByteArray("LblTemp3,0");
    // Negative zero compares equal to zero but has its own sign bit, which a plain conversion
    // would print as "-0". The row must not show it.
    QTest::newRow("readingNegativeZero")
        << int(Temperature3) << QVariant(-0.0) << QByteArray("LblTemp3,0");
    QTest::newRow("readingNegativeFraction")
        << int(Temperature3) << QVariant(-0.5) << QByteArray("LblTemp3,-0.5");
    // Readings are numbers: a leading minus is no formula guard's business.
    QTest::newRow("readingNegativeWhole")
        << int(Temperature3) << QVariant(-12.0) << QByteArray("LblTemp3,-12");
    QTest::newRow("readingHundredths")
        << int(Temperature3) << QVariant(0.25) << QByteArray("LblTemp3,0.25");
    QTest::newRow("readingLarge") << int(Temperature3) << QVariant(1e8)
                                  << QByteArray("LblTemp3,100000000");
    // Numbers are written with at most 15 significant digits. 1e8 needs nine and is written in
    // full; 1e15 would need 16 and changes to the exponent form.
    QTest::newRow("readingExponent")
        << int(Temperature3) << QVariant(1e15) << QByteArray("LblTemp3,1e+15");
    QTest::newRow("readingFifteenDigits")
        << int(Temperature3) << QVariant(1.0 / 3) << QByteArray("LblTemp3,0.333333333333333");
    // In doubles 0.1 * 3 is 0.30000000000000004. Rounded to 15 significant digits, the error
    // disappears and 0.3 is left.
    QTest::newRow("readingNearlyATenth")
        << int(Temperature3) << QVariant(0.1 * 3) << QByteArray("LblTemp3,0.3");
    QTest::newRow("readingOtherField")
        << int(boardfields::EvmHumidity) << QVariant(65.0) << QByteArray("LblEvmHumidity,65");

    QTest::newRow("markOn") << int(Fan1) << QVariant(true) << QByteArray("LblFan1,ON");
    QTest::newRow("markOff") << int(Fan1) << QVariant(false) << QByteArray("LblFan1,OFF");
    QTest::newRow("markFixedField")
        << int(boardfields::Harvesting) << QVariant(true) << QByteArray("LblHarvesting,ON");

    // Turns a literal into a QString, read as UTF-8 up to its first NUL. Rows with single bytes
    // above 0x7F or with a NUL inside therefore go through latin1() instead.
    const auto text = [](const QString &value) { return QVariant(value); };
    QTest::newRow("textPlain") << int(HeaterLastRun2) << text("12:30 ago")
                               << QByteArray("LblBackHeatTime2,12:30 ago");
    // An empty text still makes a row: the value column is empty, without quotes, and the comma
    // before it stays.
    QTest::newRow("textEmpty") << int(HeaterLastRun2) << text("")
                               << QByteArray("LblBackHeatTime2,");
    QTest::newRow("textComma") << int(HeaterLastRun2) << text("1,5 h")
                               << QByteArray("LblBackHeatTime2,\"1,5 h\"");
    // A quote inside the text is doubled and the whole value is put in quotes, so a CSV reader
    // gets back exactly say "hi".
    QTest::newRow("textQuotes") << int(HeaterLastRun2) << text("say \"hi\"")
                                << QByteArray("LblBackHeatTime2,\"say \"\"hi\"\"\"");
    // The shortest case of doubling: one quote becomes two, and the enclosing pair makes four.
    QTest::newRow("textOnlyAQuote")
        << int(HeaterLastRun2) << text("\"") << QByteArray("LblBackHeatTime2,\"\"\"\"");
    // Line breaks are kept as they came, inside quotes. One row can therefore span several lines
    // of the file, and counting line feeds does not count rows.
    QTest::newRow("textCrLf") << int(HeaterLastRun2) << text("a\r\nb")
                              << QByteArray("LblBackHeatTime2,\"a\r\nb\"");
    QTest::newRow("textLf") << int(HeaterLastRun2) << text("a\nb")
                            << QByteArray("LblBackHeatTime2,\"a\nb\"");
    // A spreadsheet would run a value that starts with "=" as a formula. The apostrophe in front
    // makes it text. It needs no quotes, as the value has no comma, quote or line break.
    QTest::newRow("textEquals") << int(HeaterLastRun2) << text("=1+2")
                                << QByteArray("LblBackHeatTime2,'=1+2");
    QTest::newRow("textPlus") << int(HeaterLastRun2) << text("+1")
                              << QByteArray("LblBackHeatTime2,'+1");
    // Unlike the reading -12 above, a text starting with a minus gets the apostrophe: the guard
    // goes by the kind of value, not by its look alone.
    QTest::newRow("textMinus") << int(HeaterLastRun2) << text("-5 min")
                               << QByteArray("LblBackHeatTime2,'-5 min");
    QTest::newRow("textAt") << int(HeaterLastRun2) << text("@SUM(A1)")
                            << QByteArray("LblBackHeatTime2,'@SUM(A1)");
    QTest::newRow("textTab") << int(HeaterLastRun2) << text("\t=1")
                             << QByteArray("LblBackHeatTime2,'\t=1");
    // A leading carriage return calls for both measures: the apostrophe as a first character to
    // guard against, and the quotes as a line break. The apostrophe goes inside the quotes.
    QTest::newRow("textCr") << int(HeaterLastRun2) << text("\r=1")
                            << QByteArray("LblBackHeatTime2,\"'\r=1\"");
    // The order shows here: first the apostrophe gives '=A1,"B", then quoting doubles the inner
    // quotes and encloses it all. The other way round, the apostrophe would stand before the
    // opening quote and the comma would split the value.
    QTest::newRow("textFormulaAndComma") << int(HeaterLastRun2) << text("=A1,\"B\"")
                                         << QByteArray("LblBackHeatTime2,\"'=A1,\"\"B\"\"\"");
    // Only the first character matters: "=" and "-" further on leave the text as it is.
    QTest::newRow("textFormulaCharLater")
        << int(HeaterLastRun2) << text("a=b-c") << QByteArray("LblBackHeatTime2,a=b-c");
    QTest::newRow("textLatin1") << int(HeaterLastRun2) << QVariant(latin1("\xE9t\xE9 20\xB0", 7))
                                << QByteArray("LblBackHeatTime2,\xC3\xA9t\xC3\xA9 20\xC2\xB0");
    // The literal is split before the b because a hex escape takes in every hex digit that
    // follows, and \x7Fb would be one escape. The expected size of 21 is 16 for the name, one for
    // the comma and four for the text.
    QTest::newRow("textNulAndDel") << int(HeaterLastRun2)
                                   << QVariant(latin1("a\0\x7F"
                                                      "b",
                                                      4))
                                   << QByteArray("LblBackHeatTime2,a\0\x7F"
                                                 "b",
                                                 21);
    QTest::newRow("textHighBytes") << int(HeaterLastRun2) << QVariant(latin1("\x80\xFF", 2))
                                   << QByteArray("LblBackHeatTime2,\xC2\x80\xC3\xBF");
    // Not from the device, but not lost either.
    QTest::newRow("textBeyondLatin1") << int(HeaterLastRun2) << text(QStringLiteral("\u20AC,1"))
                                      << QByteArray("LblBackHeatTime2,\"\xE2\x82\xAC,1\"");
}

void tst_ReadingLog::shouldWriteOneRowPerValue()
{
    QFETCH(int, field);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, row);
    const QString path = m_dir.filePath("readings.csv");
    // Compares the whole file, so a second header, an extra row or a missing line feed fails as
    // well as a wrong value.
    QCOMPARE(logOfOne(path, FieldId(field), value), Header + WinterStamp + ',' + row + '\n');
}

void tst_ReadingLog::shouldFormatReadingsAsTheBoardDoes_data()
{
    // Each table row holds a whole list of values. With a table row for every number, Qt Test
    // would report hundreds of thousands of passes.
    QTest::addColumn<QList<double>>("values");
    QList<double> tenths, tenthsByProduct, hundredths, fifteenDigits, nearTheLimit;
    for (int n = -200000; n <= 200000; ++n) {
        tenths.append(n / 10.0);
        tenthsByProduct.append(n * 0.1); // often a hair off the nearest double
    }
    for (int n = -20000; n <= 20000; ++n)
        hundredths.append(n / 100.0);
    // A fixed seed draws the same numbers in each run, so a failure can be repeated.
    std::mt19937_64 draw(20261215);
    // Up to 15 digits, then divided by 10: at most 14 before the point and one after it, which
    // just fills the 15 significant digits a reading is written with.
    std::uniform_int_distribution<qint64> digits(-999999999999999, 999999999999999);
    for (int i = 0; i < 100000; ++i)
        fifteenDigits.append(double(digits(draw)) / 10);
    // Around each limit come the 1000 nearest doubles on either side, with both signs, starting
    // with the limit itself. Near 1e15 neighbouring doubles are 0.125 apart, so rounding to a
    // tenth or to 15 digits decides the text there.
    for (const double limit : {1e13, 1e14, 1e15}) {
        double up = limit, down = limit;
        for (int step = 0; step < 1000; ++step) {
            nearTheLimit << up << -up << down << -down;
            up = std::nextafter(up, DBL_MAX);
            down = std::nextafter(down, 0.0);
        }
        nearTheLimit << limit - 0.1 << limit + 0.1 << limit - 0.5 << limit + 0.5;
    }
    QTest::newRow("tenths") << tenths;
    QTest::newRow("tenthsByProduct") << tenthsByProduct;
    QTest::newRow("hundredths") << hundredths;
    QTest::newRow("fifteenDigits") << fifteenDigits;
    QTest::newRow("nearTheLimit") << nearTheLimit;
    // Some of these do not fit a 64-bit integer, which matters to code that formats by way of one:
    // double(INT64_MAX) rounds up to 2^63, one more than the type holds. The last value is 2^53 +
    // 1, which no double can hold; it becomes 9007199254740992.
    QTest::newRow("extremes") << QList<double>{0.0,
                                               -0.0,
                                               0.1,
                                               -0.1,
                                               0.05,
                                               0.0001,
                                               0.00001,
                                               DBL_TRUE_MIN,
                                               DBL_MIN,
                                               DBL_MAX,
                                               -DBL_MAX,
                                               INFINITY,
                                               -INFINITY,
                                               double(INT64_MAX),
                                               double(INT64_MIN),
                                               9007199254740993.0};
}

void tst_ReadingLog::shouldFormatReadingsAsTheBoardDoes()
{
    QFETCH(QList<double>, values);
    for (const double value : values) {
        // The board's own formatting, told to use a point, is the measure; the log's text must
        // agree with it byte for byte.
        const QByteArray expected = conversion::formatReading(value, NumberFormat{u'.'}).toLatin1();
        const QByteArray written = ReadingCsv::readingText(value);
        // A failure names the value with 17 significant digits, enough to tell any double from its
        // neighbours. The bare texts would not show which number in the list went wrong.
        if (written != expected)
            QFAIL(
                qPrintable(QStringLiteral("%1 is written %2, not %3")
                               .arg(value, 0, 'g', 17)
                               .arg(QString::fromLatin1(written), QString::fromLatin1(expected))));
    }
}

void tst_ReadingLog::shouldStampRowsLikeTheLineLog_data()
{
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QByteArray>("stamp");
    QTest::newRow("winter") << Winter << WinterStamp;
    QTest::newRow("summer") << qint64(1782900000000) << QByteArray("2026-07-01T12:00:00.000+02:00");
    // This row and the next are one millisecond apart, yet the local time jumps from 01:59:59.999
    // to 03:00 as the offset goes from +01:00 to +02:00.
    QTest::newRow("lastWinterMillisecond")
        << qint64(1774745999999) << QByteArray("2026-03-29T01:59:59.999+01:00");
    QTest::newRow("firstSummerMillisecond")
        << qint64(1774746000000) << QByteArray("2026-03-29T03:00:00.000+02:00");
    // The hour that comes twice in autumn: only the offset tells them apart.
    QTest::newRow("lastSummerHour")
        << qint64(1792889999999) << QByteArray("2026-10-25T02:59:59.999+02:00");
    QTest::newRow("repeatedHour") << qint64(1792890000000)
                                  << QByteArray("2026-10-25T02:00:00.000+01:00");
}

void tst_ReadingLog::shouldStampRowsLikeTheLineLog()
{
    QFETCH(qint64, msecs);
    QFETCH(QByteArray, stamp);
    // The line log's stamp is held to the same expected text as the row below, so the two logs can
    // be matched by time.
    QCOMPARE(LineLog::timeStamp(QDateTime::fromMSecsSinceEpoch(msecs)), stamp);
    const QString path = m_dir.filePath("readings.csv");
    {
        ReadingLog log(path, {});
        log.beginWrites(Winter + 1); // another time first: the stamp must follow the delivery
        log.markWritten(Fan1, true);
        log.endWrites();
        log.beginWrites(msecs);
        log.readingWritten(Temperature3, 23.5);
        log.endWrites();
    }
    const QList<QByteArray> rows = contents(path).split('\n');
    // Three line feeds split the file into four parts, the last one empty. The check also comes
    // before rows[2] is used, which would be out of range in a shorter file.
    QCOMPARE(rows.size(), 4); // header, two rows, nothing after the last line feed
    QCOMPARE(rows[2], stamp + ",LblTemp3,23.5");
    // Checks the form apart from the expected text, so a wrongly typed stamp in the table cannot
    // pass unnoticed. It is static so that the table's rows share one compiled expression.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,LblTemp3,23\.5$)"));
    QVERIFY2(shape.match(QString::fromLatin1(rows[2])).hasMatch(), rows[2].constData());
}

// Rows keep the order of the calls, each with its own delivery's time;
// a second endWrites in a row hands nothing over twice, and rows not yet
// handed over when the log goes are written all the same.
void tst_ReadingLog::shouldGiveEachDeliveryItsOwnTime()
{
    const QString path = m_dir.filePath("readings.csv");
    {
        ReadingLog log(path, {});
        log.beginWrites(Winter);
        log.readingWritten(Temperature3, 23.5);
        log.markWritten(Fan1, true);
        log.endWrites();
        log.endWrites();
        // A new delivery with the same time as the one before: its row must carry the full stamp
        // again.
        log.beginWrites(Winter);
        log.textWritten(HeaterLastRun2, u"5 min");
        log.endWrites();
        log.beginWrites(Winter + 1);
        log.markWritten(Fan1, false);
        log.endWrites();
        // This delivery is older than the one before it, so the stamp has to go back by a
        // millisecond. No endWrites follows: its row is written only because the log ends with the
        // block.
        log.beginWrites(Winter);
        log.readingWritten(Temperature3, -0.5);
    }
    const QByteArray next = "2026-12-15T13:04:05.124+01:00";
    QCOMPARE(contents(path), Header + WinterStamp + ",LblTemp3,23.5\n" + WinterStamp +
                                 ",LblFan1,ON\n" + WinterStamp + ",LblBackHeatTime2,5 min\n" +
                                 next + ",LblFan1,OFF\n" + WinterStamp + ",LblTemp3,-0.5\n");
}

void tst_ReadingLog::shouldWriteReadingsWithAPointWhateverTheLocale_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("tenths") << 23.5 << QByteArray("23.5");
    QTest::newRow("negative") << -0.5 << QByteArray("-0.5");
    // German would write this as 1.234.567,8 when grouping. The row must have neither the grouping
    // points nor the comma.
    QTest::newRow("thousands") << 1234567.8 << QByteArray("1234567.8");
    QTest::newRow("generalPath") << 0.25 << QByteArray("0.25");
}

void tst_ReadingLog::shouldWriteReadingsWithAPointWhateverTheLocale()
{
    QFETCH(double, value);
    QFETCH(QByteArray, written);
    QLocale::setDefault(QLocale(QLocale::German));
    // Makes sure that the German default is in force; otherwise the test would pass without having
    // tried a decimal comma.
    QCOMPARE(QLocale().decimalPoint(), QStringLiteral(","));
    const QString path = m_dir.filePath("readings.csv");
    QCOMPARE(logOfOne(path, Temperature3, value),
             Header + WinterStamp + ",LblTemp3," + written + '\n');
}

void tst_ReadingLog::shouldAppendWithoutTouchingWhatIsThere_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("header");
    QTest::newRow("newFile") << false << QByteArray() << true;
    QTest::newRow("emptyFile") << true << QByteArray() << true;
    QTest::newRow("earlierLog") << true << Header + WinterStamp + ",LblFan1,ON\n" << false;
    // The size is given because the first byte is a NUL. The content ends in a line feed, so it
    // does not count as a cut row: the log adds neither a header nor a line end, though it is no
    // CSV at all.
    QTest::newRow("otherBytes") << true << QByteArray("\0\xFF\r\nnot a header\n", 17) << false;
}

void tst_ReadingLog::shouldAppendWithoutTouchingWhatIsThere()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(bool, header);
    const QString path = m_dir.filePath("readings.csv");
    // The QFile closes at the end of this block, so its bytes are on file before the log opens it
    // and looks at what is there.
    if (exists) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QCOMPARE(earlier.write(before), before.size());
    }
    QCOMPARE(logOfOne(path, Temperature3, 23.5),
             before + (header ? Header : QByteArray()) + WinterStamp + ",LblTemp3,23.5\n");
}

void tst_ReadingLog::shouldWriteTheHeaderOnceAcrossRuns()
{
    const QString path = m_dir.filePath("readings.csv");
    logOfOne(path, Temperature3, 23.5);
    // The second run finds a file that is not empty and adds only its row. logOfOne returns the
    // whole file, so the first run's content is checked too.
    QCOMPARE(logOfOne(path, Fan1, true),
             Header + WinterStamp + ",LblTemp3,23.5\n" + WinterStamp + ",LblFan1,ON\n");
}

// Nobody calls flush: the log's own writer puts the row in the file soon.
void tst_ReadingLog::shouldWriteWithoutBeingAsked()
{
    const QString path = m_dir.filePath("readings.csv");
    ReadingLog log(path, {});
    log.beginWrites(Winter);
    log.readingWritten(Temperature3, 23.5);
    log.endWrites();
    // The log is still alive here, so the row cannot have come from its end. The file is read
    // again and again for up to 5 seconds, and a missing or half-written file in the meantime only
    // means another try.
    QTRY_COMPARE_WITH_TIMEOUT(contents(path), Header + WinterStamp + ",LblTemp3,23.5\n", 5000);
}

void tst_ReadingLog::shouldTellAFailureToOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("heldBy"); // a log already writing to the path
    QTest::addColumn<QString>("reason");
    // An empty regular file, used as if it were a folder in the row "underAFile". It stays in
    // m_dir until the directory goes.
    const QString aFile = m_dir.filePath("aFile");
    QFile file(aFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QTest::newRow("missingFolder") << "/nonexistent/folder/readings.csv"
                                   << ""
                                   << "No such file or directory (Error: 2)";
    QTest::newRow("underAFile") << aFile + "/readings.csv"
                                << ""
                                << "Not a directory (Error: 20)";
    QTest::newRow("aFolder") << m_dir.path() << ""
                             << "Is a directory (Error: 21)";
    // Two logs in one file would mix their rows: the second is refused, whether
    // it is this program's other log or another monitor's.
    QTest::newRow("anotherReadingLog") << m_dir.filePath("shared.csv") << "reading"
                                       << "another log is writing to it";
    QTest::newRow("theLineLog") << m_dir.filePath("lines.log") << "line"
                                << "another log is writing to it";
}

void tst_ReadingLog::shouldTellAFailureToOpen()
{
    QFETCH(QString, path);
    QFETCH(QString, heldBy);
    QFETCH(QString, reason);
    // Declared outside the try block so that the first log still holds the path while the second
    // one tries to open it. At most one of the two is set.
    std::unique_ptr<ReadingLog> readingLog;
    std::unique_ptr<LineLog> lineLog;
    if (heldBy == "reading")
        readingLog = std::make_unique<ReadingLog>(path, ReadingLog::FailureHandler());
    if (heldBy == "line")
        lineLog = std::make_unique<LineLog>(path, LineLog::FailureHandler());
    try {
        // A failure to open is thrown by the constructor and does not go to the handler, so none
        // is passed.
        ReadingLog log(path, {});
        QFAIL("opened");
    } catch (const Exception &error) {
        QCOMPARE(error.message(), QStringLiteral("The reading log %1 cannot be opened: %2.\n"
                                                 "Monitoring goes on without it.")
                                      .arg(path, reason));
    }
}

void tst_ReadingLog::shouldShareADeviceWithTheLineLog_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("null device") << "/dev/null";
    QTest::newRow("link to the null device") << m_dir.filePath("null");
    QTest::newRow("zero device") << "/dev/zero";
}

// A device such as the null device takes both logs (--log /dev/null
// --log-lines /dev/null): their rows mix in no file. A regular file is
// refused (shouldTellAFailureToOpen).
void tst_ReadingLog::shouldShareADeviceWithTheLineLog()
{
    QFETCH(QString, path);
    // Runs for every row of the table. Once the link exists the call fails and changes nothing, so
    // its result is not checked.
    QFile::link("/dev/null", m_dir.filePath("null"));
    QStringList told;
    const auto tell = [&](const QString &message) { told << message; };
    try {
        LineLog lines(path, tell);
        ReadingLog readings(path, tell);
        lines.beginDelivery(Winter);
        lines.append(u"LEVEL3: temp:235");
        lines.endDelivery();
        readings.beginWrites(Winter);
        write(readings, Temperature3, 23.5);
        readings.endWrites();
        lines.flush();
    } catch (const Exception &refused) {
        QFAIL(qPrintable(refused.message()));
    }
    // Both logs have ended with the try block, so a failure met while writing their last rows
    // would be in the list by now.
    QCOMPARE(told, QStringList());
}

void tst_ReadingLog::shouldCopeWithWhereItIsPointed_data()
{
    QTest::addColumn<QString>("kind"); // as LogTarget names it
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("told"); // %1: the path
    const QString notAFile = QStringLiteral("The reading log %1 cannot be opened: it is not a "
                                            "regular file.\nMonitoring goes on without it.");
    const QByteArray earlier = Header + WinterStamp + ",LblFan1,OFF\n";
    // Opening a FIFO for writing would wait for a reader; a reader that goes
    // away would fail every write after it.
    QTest::newRow("fifo") << "fifo" << QByteArray() << notAFile;
    QTest::newRow("fifoWithReader") << "fifoWithReader" << QByteArray() << notAFile;
    QTest::newRow("socket") << "socket" << QByteArray() << notAFile;
    // Both markers are filled in one call: %1 becomes "reading" and %2 becomes the text "%1",
    // which is not replaced again. The test then puts the path there.
    QTest::newRow("terminal") << "terminal" << QByteArray()
                              << QStringLiteral("The %1 log %2 cannot be opened: it is a terminal "
                                                "or serial port, not a file.\nMonitoring goes on "
                                                "without it.")
                                     .arg("reading", "%1");
    QTest::newRow("devNull") << "devNull" << QByteArray() << QString();
    QTest::newRow("devFull") << "devFull" << QByteArray()
                             << CannotWrite.arg("%1", "No space left on device (Error: 28)");
    // An earlier run was killed, or its disk filled, in the middle of a row.
    QTest::newRow("cutRow") << "file" << Header + WinterStamp + ",LblTem" << EndedCutRow;
    // Cut inside a quoted text: the quote is closed, or every later row would
    // be read as part of that text.
    QTest::newRow("cutRowInQuotes")
        << "file" << Header + WinterStamp + ",LblBackHeatTime1,\"00,1" << EndedCutRow;
    QTest::newRow("wholeRows") << "file" << earlier << QString();
    QTest::newRow("newFile") << "file" << QByteArray() << QString();
    // A disk that fills pauses the log instead: tst_DiskFills.
}

// Told once, however many rows follow; the caller never waits; rows after a
// failure stay out, and the file is let go.
void tst_ReadingLog::shouldCopeWithWhereItIsPointed()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, before);
    QFETCH(QString, told);
    LogTarget target(kind, before);
    const QString path = target.path();
    // Atomic, so that a call of the handler from another thread is counted correctly.
    std::atomic<int> tellings{0};
    QString message;
    QByteArray handed;
    try {
        ReadingLog log(path, [&](const QString &text) {
            message = text;
            ++tellings;
        });
        // Devices are not guarded at all, so /dev/full fails rather than pauses.
        constexpr quint64 Never = std::numeric_limits<quint64>::max();
        // Asking for no free space keeps a nearly full test machine from pausing the log on a
        // regular file. For a device the guard asks for more than any disk has, so a device that
        // were guarded would pause and the expected outcome would not come.
        log.setFreeSpaceGuard(target.isFile() ? FreeSpaceGuard{0, 0} : FreeSpaceGuard{Never, 1});
        // 50 deliveries of 100 times 85 bytes are 425,000 bytes. The second call hands over 500
        // more pairs with another value, so that there are rows after a failure, and these must
        // bring no second message.
        handed = deliver(log, 50, 23.5); // rows of 44 and 41 bytes
        handed += deliver(log, 5, -1);
        if (message.contains(" cannot be written: ")) {
            bool reopened = true;
            try {
                ReadingLog again(path, {});
            } catch (const Exception &) {
                reopened = false;
            }
            QVERIFY2(reopened, "the failed log still holds the file");
        }
    } catch (const Exception &error) {
        // The constructor refused the target. The exception is then the only message, and the
        // handler must not have been called.
        QCOMPARE(error.message(), told.arg(path));
        QCOMPARE(tellings.load(), 0);
        return;
    }
    // The log has ended by now, so late messages count too. A target that should have been refused
    // but opened fails here, since a message was expected and none was told.
    QCOMPARE(tellings.load(), told.isEmpty() ? 0 : 1);
    QCOMPARE(message, told.isEmpty() ? QString() : told.arg(path));
    if (!target.isFile())
        return;
    // What follows the last line feed. Without any line feed lastIndexOf gives -1, and the whole
    // content counts as the cut row.
    const QByteArray cutRow = before.mid(before.lastIndexOf('\n') + 1);
    // What the log puts before its own rows: the header in an empty file, nothing after a whole
    // row, otherwise an end for the cut row. An odd number of quotes means a text is still open:
    // the row ending in "00,1 has one quote, so a quote and a line feed follow; the row ending in
    // LblTem has none and gets just a line feed.
    const QByteArray ahead = before.isEmpty()        ? Header
                             : before.endsWith('\n') ? QByteArray()
                             : cutRow.count('"') % 2 ? QByteArray("\"\n")
                                                     : QByteArray("\n");
    QCOMPARE(target.contents(), before + ahead + handed);
}

// Rows wait in memory while the disk lacks room, told once, and are logged
// once there is room; a new file's header comes with the first rows.
void tst_ReadingLog::shouldPauseWhileTheDiskIsNearlyFull()
{
    LogTarget target("file", {});
    QStringList told;
    ReadingLog log(target.path(), [&](const QString &text) { told.append(text); });
    // No disk has this much room, so the log pauses from its first rows, whatever machine the test
    // runs on.
    log.setFreeSpaceGuard({std::numeric_limits<quint64>::max(), 0});
    // 12 deliveries of 100 times 83 bytes are 99,600 bytes, far below the 4 MiB that may be kept,
    // so not one row may be lost.
    const QByteArray held = deliver(log, 12, 10);
    QCOMPARE(target.contents(), QByteArray());
    // deliver() flushes three times for 12 deliveries, and each flush finds the disk short of
    // room; the pause is still told only once.
    QCOMPARE(told, QStringList{Paused.arg(target.path())});

    log.setFreeSpaceGuard({0, 0});
    const QByteArray kept = deliver(log, 2, 20);
    // The rows held back come first and the new ones after them, so the file keeps the order of
    // the calls across the pause.
    QCOMPARE(target.contents(), Header + held + kept);
    QCOMPARE(told, QStringList({Paused.arg(target.path()), Resumed.arg(target.path())}));
}

QTEST_GUILESS_MAIN(tst_ReadingLog)
#include "tst_ReadingLog.moc"

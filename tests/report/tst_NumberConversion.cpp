/*
 * Checks the conversions between text and numbers in both directions: whole numbers, decimals and
 * the text form of a reading. Each test draws its rows from the function of the same name ending
 * in _data. Text that cannot be read must raise EConvertError with a message that quotes the text
 * unchanged. The two readers differ in what they let through: the integer one takes hexadecimal
 * but no trailing blank, the decimal one takes blanks on both sides but no hexadecimal. The
 * decimal separator is handed over with each decimal or formatting call.
 */
#include "NumberConversion.h"

#include <QTest>

Q_DECLARE_METATYPE(NumberFormat)

class tst_NumberConversion : public QObject
{
    Q_OBJECT
private slots:
    void shouldReadIntegers_data();
    void shouldReadIntegers();
    void shouldRejectIntegers_data();
    void shouldRejectIntegers();
    void shouldReadDecimals_data();
    void shouldReadDecimals();
    void shouldRejectDecimals_data();
    void shouldRejectDecimals();
    void shouldFormatReadings_data();
    void shouldFormatReadings();
};

void tst_NumberConversion::shouldReadIntegers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("digits") << "235" << 235;
    QTest::newRow("leadingBlanks") << "  42" << 42;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("minus") << "-12" << -12;
    QTest::newRow("blanksThenSign") << " -5" << -5;
    // A dollar sign, x or 0x, in either case, marks hexadecimal: $1A is 1 * 16 + 10 = 26.
    QTest::newRow("dollarHex") << "$1A" << 26;
    QTest::newRow("xHex") << "x1a" << 26;
    QTest::newRow("upperXHex") << "X1A" << 26;
    QTest::newRow("zeroXHex") << "0x1A" << 26;
    QTest::newRow("zeroUpperXHex") << "0XfF" << 255;
    // The sign stands before the prefix, so this is minus 16.
    QTest::newRow("negativeHex") << "-$10" << -16;
    QTest::newRow("leadingZero") << "007" << 7;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("max") << "2147483647" << 2147483647;
    // The literal is a long long because 2147483648 alone does not fit an int, and the minus is
    // applied only after the literal is read.
    QTest::newRow("min") << "-2147483648" << int(-2147483648LL);
    QTest::newRow("hexMax") << "$7FFFFFFF" << 2147483647;
}

void tst_NumberConversion::shouldReadIntegers()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(conversion::toInteger(text), value);
}

void tst_NumberConversion::shouldRejectIntegers_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanksOnly") << "   ";
    // Blanks are skipped only in front; the decimal reader accepts this same text as 95.
    QTest::newRow("trailingBlank") << "95 ";
    QTest::newRow("tabIsNoBlank") << "\t95";
    QTest::newRow("signOnly") << "-";
    QTest::newRow("twoSigns") << "+-1";
    QTest::newRow("prefixOnly") << "$";
    QTest::newRow("zeroXOnly") << "0x";
    QTest::newRow("decimalPoint") << "2.5";
    QTest::newRow("letters") << "5x0";
    QTest::newRow("hexWithoutPrefix") << "1A";
    QTest::newRow("aboveMax") << "2147483648";
    QTest::newRow("belowMin") << "-2147483649";
    // This is 2147483648, one above the largest int. It must be refused, not wrapped round to the
    // smallest negative value.
    QTest::newRow("hexAboveMax") << "$80000000";
    QTest::newRow("hugeNumber") << "99999999999999999999999";
    QTest::newRow("nul") << QString(QChar(0));
    // Only the plain digits 0 to 9 count, so a character that merely looks like a raised digit is
    // refused.
    QTest::newRow("latin1Digit") << QString(QChar(0xB2)); // superscript two
}

void tst_NumberConversion::shouldRejectIntegers()
{
    QFETCH(QString, text);
    try {
        conversion::toInteger(text);
        QFAIL("accepted");
    } catch (const EConvertError &error) {
        // The text is quoted with its blanks, so "95 " gives '95 ' is not a valid integer value.
        QCOMPARE(error.message(), "'" + text + "' is not a valid integer value");
    }
}

void tst_NumberConversion::shouldReadDecimals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<double>("value");
    QTest::newRow("digits") << "235" << QChar('.') << 235.0;
    QTest::newRow("trailingBlank") << "95 " << QChar('.') << 95.0;
    QTest::newRow("blanksAround") << " 9 " << QChar('.') << 9.0;
    QTest::newRow("fraction") << "2.5" << QChar('.') << 2.5;
    QTest::newRow("commaSeparator") << "2,5" << QChar(',') << 2.5;
    QTest::newRow("leadingSeparator") << ".5" << QChar('.') << 0.5;
    QTest::newRow("trailingSeparator") << "5." << QChar('.') << 5.0;
    // A separator without digits reads as zero, although empty text is an error.
    QTest::newRow("bareSeparator") << "." << QChar('.') << 0.0;
    QTest::newRow("exponent") << "1e2" << QChar('.') << 100.0;
    QTest::newRow("negativeExponent") << "5E-1" << QChar('.') << 0.5;
    // An exponent mark with no digits after it is accepted and changes nothing.
    QTest::newRow("exponentWithoutDigits") << "7e" << QChar('.') << 7.0;
    QTest::newRow("negative") << "-12" << QChar('.') << -12.0;
    QTest::newRow("plus") << "+3" << QChar('.') << 3.0;
}

void tst_NumberConversion::shouldReadDecimals()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(double, value);
    // For doubles QCOMPARE allows a tiny relative difference, but where zero is expected the
    // result must really be zero.
    QCOMPARE(conversion::toDecimal(text, NumberFormat{separator}), value);
}

void tst_NumberConversion::shouldRejectDecimals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::newRow("empty") << "" << QChar('.');
    QTest::newRow("blanks") << "   " << QChar('.');
    QTest::newRow("signOnly") << "-" << QChar('.');
    QTest::newRow("exponentOnly") << "e5" << QChar('.');
    // Only the separator that was passed in is known; a point is not accepted as a fallback.
    QTest::newRow("pointInCommaLocale") << "2.5" << QChar(',');
    QTest::newRow("commaInPointLocale") << "2,5" << QChar('.');
    // Digit grouping is not understood, so this is an error and not 1000.
    QTest::newRow("thousandsSeparator") << "1,000" << QChar('.');
    QTest::newRow("letters") << "5x0" << QChar('.');
    QTest::newRow("hex") << "$1A" << QChar('.');
    QTest::newRow("twoSeparators") << "1.2.3" << QChar('.');
    QTest::newRow("tab") << "\t5" << QChar('.');
    // A value beyond the range of double is refused and not returned as infinity.
    QTest::newRow("overflow") << "1e999" << QChar('.');
}

void tst_NumberConversion::shouldRejectDecimals()
{
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    try {
        conversion::toDecimal(text, NumberFormat{separator});
        QFAIL("accepted");
    } catch (const EConvertError &error) {
        QCOMPARE(error.message(), "'" + text + "' is not a valid floating point value");
    }
}

void tst_NumberConversion::shouldFormatReadings_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("text");
    QTest::newRow("tenths") << 235 / 10.0 << QChar('.') << "23.5";
    // 230 / 10.0 is 23.0, and both the needless zero and its separator are left out.
    QTest::newRow("wholeDropsSeparator") << 230 / 10.0 << QChar('.') << "23";
    QTest::newRow("belowOne") << 5 / 10.0 << QChar('.') << "0.5";
    QTest::newRow("negative") << -12 / 10.0 << QChar('.') << "-1.2";
    QTest::newRow("zero") << 0 / 10.0 << QChar('.') << "0";
    // Negative zero must lose its sign.
    QTest::newRow("negativeZero") << -0.0 << QChar('.') << "0";
    QTest::newRow("comma") << 235 / 10.0 << QChar(',') << "23,5";
    // The sum is stored as roughly 0.30000000000000004; fifteen significant digits round that away
    // and leave 0.3.
    QTest::newRow("fifteenDigits") << 0.1 + 0.2 << QChar('.') << "0.3";
    // Large values get neither digit grouping nor an exponent.
    QTest::newRow("noThousands") << 99999999.9 << QChar('.') << "99999999.9";
}

void tst_NumberConversion::shouldFormatReadings()
{
    QFETCH(double, value);
    QFETCH(QChar, separator);
    QFETCH(QString, text);
    QCOMPARE(conversion::formatReading(value, NumberFormat{separator}), text);
}

QTEST_GUILESS_MAIN(tst_NumberConversion)
#include "tst_NumberConversion.moc"

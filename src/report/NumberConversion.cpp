/*
 * Converts between text and numbers by fixed rules, with the decimal separator passed in by the
 * caller. The two parsers read from left to right, demand that the whole text is used up, and
 * throw EConvertError quoting the text otherwise. formatReading goes the other way, from a double
 * to text.
 */
#include "NumberConversion.h"

#include <QLocale>

#include <charconv>
#include <cstdint>
#include <string>

// Only the first character of the locale's decimal point is used, with a full stop when there is
// none.
NumberFormat NumberFormat::fromLocale(const QLocale &locale)
{
    const QString point = locale.decimalPoint();
    return NumberFormat{point.isEmpty() ? QChar(u'.') : point.front()};
}

namespace conversion
{
namespace
{

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int hexValue(QChar c)
{
    if (isDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

qsizetype skipBlanks(QStringView text, qsizetype i)
{
    // Only the space character counts as a blank; a tab does not.
    while (i < text.size() && text[i] == u' ')
        ++i;
    return i;
}

[[noreturn]] void failInteger(QStringView text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

[[noreturn]] void failDecimal(QStringView text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
}

} // namespace

// Takes leading blanks, a sign, an optional hex marker and digits: "-$80" gives -128. Trailing
// blanks are refused, unlike in toDecimal.
int toInteger(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = skipBlanks(text, 0);
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Remembered so that text with no digits, such as "-" or "0x", is refused.
    const qsizetype firstDigit = i;
    constexpr std::uint64_t limit = std::uint64_t(1) << 32; // beyond any 32-bit magnitude
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit =
            base == 16 ? hexValue(text[i]) : (isDigit(text[i]) ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            break;
        magnitude = magnitude * base + digit;
        // Holding the value at limit + 1 keeps the next multiplication by 16 well inside 64 bits,
        // however many digits follow.
        if (magnitude > limit)
            magnitude = limit + 1; // saturate: the text is out of range whatever follows
    }
    if (i == firstDigit || i != n)
        failInteger(text);
    // The negative side reaches one further. Hex digits are a magnitude, not a bit pattern, so
    // "$FFFFFFFF" is refused rather than read as -1.
    const std::uint64_t maxMagnitude = negative ? std::uint64_t(2147483648u) : 2147483647u;
    if (magnitude > maxMagnitude)
        failInteger(text);
    // Negated in 64 bits, since 2147483648 does not fit an int before the sign is applied.
    return negative ? int(-std::int64_t(magnitude)) : int(magnitude);
}

// With a comma as separator, " -,5 " is rebuilt as "-.5" and "5," as "5", while "1.5" is refused
// because the full stop is left over.
double toDecimal(QStringView text, NumberFormat format)
{
    // Rebuilt in the C format and read with from_chars, which ignores the C
    // library's locale: Qt may have switched LC_NUMERIC to the user's.
    std::string plain;
    plain.reserve(size_t(text.size()) + 4);
    const qsizetype n = text.size();
    qsizetype i = skipBlanks(text, 0);
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        // A plus sign is skipped but not copied, because from_chars does not accept one in front
        // of the number.
        if (text[i] == u'-')
            plain += '-';
        ++i;
    }
    bool mantissa = false;
    bool anyDigit = false;
    for (; i < n && isDigit(text[i]); ++i) {
        plain += char(text[i].unicode());
        mantissa = anyDigit = true;
    }
    if (i < n && text[i] == format.decimalSeparator) {
        mantissa = true;
        ++i;
        std::string fraction;
        for (; i < n && isDigit(text[i]); ++i)
            fraction += char(text[i].unicode());
        if (!fraction.empty()) {
            plain += '.';
            plain += fraction;
            anyDigit = true;
        }
    }
    if (!mantissa)
        failDecimal(text);
    if (!anyDigit)
        plain += '0'; // a bare separator reads as zero
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        // The exponent is collected apart and joined only once it has a digit, so "2e" reads as 2.
        std::string exponent = "e";
        if (i < n && (text[i] == u'+' || text[i] == u'-')) {
            exponent += char(text[i].unicode());
            ++i;
        }
        bool exponentDigits = false;
        for (; i < n && isDigit(text[i]); ++i) {
            exponent += char(text[i].unicode());
            exponentDigits = true;
        }
        if (exponentDigits) // an exponent without digits counts as zero
            plain += exponent;
    }
    i = skipBlanks(text, i);
    if (i != n)
        failDecimal(text);

    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // A value outside the range of double, such as "1e999", also ends here as an error.
    if (error != std::errc() || end != plain.data() + plain.size())
        failDecimal(text);
    return value;
}

QString formatReading(double value, NumberFormat format)
{
    // Negative zero compares equal to zero, so this assignment drops its sign.
    if (value == 0)
        value = 0; // no "-0"
    char buffer[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is shown as 0.3. Large values
    // turn to exponent form, 1e15 giving "1e+15".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (format.decimalSeparator != u'.')
        text.replace(u'.', format.decimalSeparator);
    return text;
}

} // namespace conversion

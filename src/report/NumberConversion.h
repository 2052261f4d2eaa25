#pragma once

#include "Exception.h"

#include <QChar>
#include <QString>
#include <QStringView>

class QLocale;

// A text that does not read as the number asked for.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// The user's number format: one decimal separator, used both to show readings
// and to read captions back, so the two always agree.
struct NumberFormat {
    QChar decimalSeparator = u'.';

    static NumberFormat fromLocale(const QLocale &locale);
};

namespace conversion
{

// Blanks, optional sign, then decimal digits or hexadecimal digits after "$",
// "x"/"X" or "0x"/"0X"; nothing after. Signed 32-bit range.
int toInteger(QStringView text);

// Blanks, optional sign, digits, optional separator and digits, optional
// exponent, blanks. At least one digit or the separator before the exponent.
double toDecimal(QStringView text, NumberFormat format);

// General format with 15 significant digits, trailing zeros and a bare
// separator dropped, no thousands separator.
QString formatReading(double value, NumberFormat format);

} // namespace conversion

/*
 * Turns hours:minutes:seconds into a number of seconds: 00:01:40 gives 60 + 40 = 100.
 */
#include "HeaterRunTime.h"

#include <QRegularExpression>

std::optional<qint64> heaterRunSeconds(QStringView text)
{
    // At most nine digits of hours keep the sum well within 64 bits.
    static const QRegularExpression hms(QStringLiteral("^(\\d{1,9}):([0-5]\\d):([0-5]\\d)$"));
    const QRegularExpressionMatch match = hms.match(text.trimmed().toString());
    if (!match.hasMatch())
        return std::nullopt;
    return match.capturedView(1).toLongLong() * 3600 + match.capturedView(2).toInt() * 60 +
           match.capturedView(3).toInt();
}

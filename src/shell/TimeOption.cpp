/*
 * Turns the text of a time option into milliseconds since 1970. A regular expression splits it
 * into groups, QDate, QTime and a range check on the offset refuse impossible values, and a
 * QDateTime is built in local time or at the given offset. A failed step leaves that QDateTime
 * invalid, so every refusal ends in the same exception.
 */
#include "TimeOption.h"

#include "Exception.h"

#include <QDateTime>
#include <QRegularExpression>

namespace timeoption
{
qint64 parse(const QString &option, const QString &text)
{
    // The offset sits inside the optional time group, so a date alone cannot carry one:
    // 2026-12-01Z does not match.
    static const QRegularExpression Form(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:T([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.([0-9]{1,9}))?)?)"
        R"((Z|([+-])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));
    const QRegularExpressionMatch match = Form.match(text);
    // A group that took no part is empty and reads as 0: the seconds of 08:00, the offset of Z.
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    const QDate date = match.hasMatch() ? QDate(number(1), number(2), number(3)) : QDate();
    const bool hasTime = match.hasMatch() && match.hasCaptured(4);
    // Padded on the right, then cut, not rounded: .5 gives 500, .1239 gives 123.
    const int milliseconds = match.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time = hasTime ? QTime(number(4), number(5), number(6), milliseconds) : QTime(0, 0);
    const bool hasOffset = match.hasCaptured(8);
    const int offsetHours = number(10), offsetMinutes = number(11);
    const bool offsetReal =
        !hasOffset || match.captured(8) == u"Z" || (offsetHours <= 14 && offsetMinutes <= 59);
    // QDate and QTime refuse what no calendar or clock shows (an invalid
    // one is their answer to 30 February, hour 25 or second 60).
    QDateTime moment;
    if (date.isValid() && time.isValid() && offsetReal) {
        if (!hasOffset) {
            moment = QDateTime(date, time);
            // A local time the clocks skip is moved by Qt: no such time.
            if (moment.date() != date || moment.time() != time)
                moment = QDateTime();
        } else {
            // The sign covers the minutes too: -05:30 is -19800 seconds.
            const int sign = match.captured(9) == u"-" ? -1 : 1;
            moment = QDateTime(date, time, Qt::OffsetFromUTC,
                               sign * (offsetHours * 3600 + offsetMinutes * 60));
        }
    }
    if (!moment.isValid())
        throw Exception(QStringLiteral("--%1: %2 is no time in ISO 8601 (such as "
                                       "2026-12-01T08:00 or 2026-12-01).")
                            .arg(option, text));
    return moment.toMSecsSinceEpoch();
}
} // namespace timeoption

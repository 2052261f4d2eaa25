/*
 * Turns rules and events into the words shown to people and the names used in records. A rule
 * number is either a board field's id or one of the two device rules, which lie past the last
 * field; each function must sort those out before it looks up a field, because the field table has
 * no entry for them. sentence() builds on title() and value(), and takes the time format from its
 * caller.
 */
#include "AlarmText.h"

#include <QDateTime>

namespace alarmtext
{
QString name(int rule)
{
    if (rule == AlarmRules::Silent)
        return QStringLiteral("DeviceSilent");
    if (rule == AlarmRules::Lost)
        return QStringLiteral("DeviceLost");
    return QString::fromUtf16(boardfields::info(boardfields::FieldId(rule)).name);
}

QString title(int rule)
{
    if (rule == AlarmRules::Silent)
        return QStringLiteral("Device silent");
    if (rule == AlarmRules::Lost)
        return QStringLiteral("Device lost");
    const boardfields::FieldInfo &field = boardfields::info(boardfields::FieldId(rule));
    const int row = boardfields::rowOf(QStringView(field.name));
    const QString fieldTitle = QString::fromUtf16(field.title);
    // A field outside the board's rows has no row title to put in front, and stands by its own.
    return row < 0 ? fieldTitle
                   : QString::fromUtf16(boardfields::rows()[std::size_t(row)].title) + u' ' +
                         fieldTitle;
}

QString value(const AlarmEvent &event)
{
    // Catches both Silent and Lost, which start at boardfields::Count.
    if (event.rule >= boardfields::Count)
        return {};
    // QString::number gives up to six significant digits and drops trailing zeros: 35.0 reads
    // "35", 35.25 reads "35.25".
    return QString::number(event.value) +
           QString::fromUtf16(boardfields::info(boardfields::FieldId(event.rule)).unit);
}

QString time(qint64 msecsSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    // Qt::ISODate writes no offset for a plain local time; converting to a fixed offset first
    // makes it end in one, such as "+02:00".
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QString localTime(qint64 msecsSinceEpoch)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch);
    // "Today" is judged when the text is made, so the same moment gains its date once midnight has
    // passed.
    return local.toString(local.date() == QDate::currentDate()
                              ? QStringLiteral("HH:mm:ss")
                              : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString sentence(const AlarmEvent &event, const AlarmRules &rules, TimeFormat time)
{
    const bool raised = event.state == AlarmEvent::State::Raised;
    // The stopped cases come first: such an event is also a Cleared one, and would otherwise claim
    // that the device reports again or is back.
    if (event.stopped && event.rule == AlarmRules::Silent)
        return QStringLiteral("Monitoring stopped; the device had sent no report since %1.")
            .arg(time(event.since));
    if (event.stopped && event.rule == AlarmRules::Lost)
        return QStringLiteral("Monitoring stopped; the device had been lost since %1.")
            .arg(time(event.since));
    if (event.rule == AlarmRules::Silent)
        return raised ? QStringLiteral("The device has sent no report since %1.")
                            .arg(time(event.since))
                      : QStringLiteral("The device reports again (silent since %1).")
                            .arg(time(event.since));
    if (event.rule == AlarmRules::Lost)
        return raised ? QStringLiteral("The device was lost at %1.").arg(time(event.since))
                      : QStringLiteral("The device is back (lost at %1).").arg(time(event.since));
    // Only field rules get here, so the index stays inside bands. The edges come from the rules
    // passed in, as the event does not carry them.
    const boardfields::Band band = rules.bands[std::size_t(event.rule)].band;
    const QString unit =
        QString::fromUtf16(boardfields::info(boardfields::FieldId(event.rule)).unit);
    // The band's top is not in it: a value at the top is said to be "at or
    // above" it, never "outside 22 to 30" of a 30 that reads as inside.
    const QString raisedText = event.value >= band.high
                                   ? QStringLiteral("%1 is %2, at or above the top of its band "
                                                    "%3 to %4%5, since %6.")
                                   : QStringLiteral("%1 is %2, below the bottom of its band "
                                                    "%3 to %4%5, since %6.");
    // The order of the arg calls matters, since each fills the lowest placeholders left: title and
    // value take %1 and %2, the edges %3 and %4, then unit and time %5 and %6. With a band of 22
    // to 30, a raised 30 takes the "at or above" text and a raised 21.5 the "below" one.
    return (raised ? raisedText
                   : QStringLiteral("%1 is %2, back inside %3 to %4%5 (outside since %6)."))
        .arg(title(event.rule), value(event))
        .arg(band.low)
        .arg(band.high)
        .arg(unit, time(event.since));
}
} // namespace alarmtext

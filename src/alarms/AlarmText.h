#pragma once

#include "AlarmTracker.h"

#include <QString>

// What an alarm is called and said, the same in the window, the logs, the
// commands and the notifications.
namespace alarmtext
{
// The field as in the reading log (LblTemp1), or DeviceSilent, DeviceLost.
QString name(int rule);
// What a person calls it: "LEVEL1 Temperature", "Device silent".
QString title(int rule);
// The reading with its unit ("35°C"); empty for the device rules.
QString value(const AlarmEvent &event);
// ISO 8601 with the local offset, to the second.
QString time(qint64 msecsSinceEpoch);
// Local time as a person at the desk reads it: "09:49:55" today, with the
// date ("2026-06-08 09:49:55") on any other day.
QString localTime(qint64 msecsSinceEpoch);
using TimeFormat = QString (*)(qint64 msecsSinceEpoch);
// A sentence for people: what happened, and since when (ISO 8601 unless
// told otherwise).
QString sentence(const AlarmEvent &event, const AlarmRules &rules, TimeFormat format = time);
} // namespace alarmtext

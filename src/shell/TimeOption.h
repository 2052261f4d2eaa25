#pragma once

#include <QString>

// A time the command line takes (--since, --until): ISO 8601, a date alone
// (its midnight) or a date and a time to the minute, second or fraction,
// local unless Z or an offset follows: 2026-12-01, 2026-12-01T08:00,
// 2026-12-01T08:00:30.5+01:00. Only times a calendar and a clock have: no
// 30 February, hour 25, second 60, nor a local time that the change to
// summer time skips; Qt would move each to another time.
namespace timeoption
{
// Milliseconds since 1970; throws Exception with the text the program shows.
qint64 parse(const QString &option, const QString &text);
} // namespace timeoption

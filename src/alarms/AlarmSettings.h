#pragma once

#include "AlarmTracker.h"

#include <QString>

// The alarm rules kept between runs, in $XDG_CONFIG_HOME/vesk-monitor/
// alarms.ini (~/.config/...): [rules] delay, clear, silent, silentAfter,
// lost (seconds and true/false), and a section per banded board field
// ([LblTemp1]) with on, low and high. What is missing or unreadable keeps
// its default; a file or folder refused as SettingsFile refuses them throws
// Exception with the message to show.
namespace alarmsettings
{
QString path();
AlarmRules load(const QString &file = path());
// Throws Exception when the file cannot be written, or is refused.
void save(const AlarmRules &rules, const QString &file = path());
} // namespace alarmsettings

#pragma once

#include <QString>

// The last port that opened, kept between runs in the user's configuration
// ($XDG_CONFIG_HOME/vesk-monitor/vesk-monitor.ini), so the next start goes
// to the same device.
namespace lastport
{
// Both throw Exception with the message to show when the settings file or
// its folder is refused (see SettingsFile).
QString load();
void save(const QString &port);
} // namespace lastport

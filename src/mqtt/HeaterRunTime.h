#pragma once

#include <QStringView>

#include <optional>

// The heater's last run as the device sends it (hours:minutes:seconds, as
// 00:01:40) in seconds, so a chart can draw it; nothing for any other text.
std::optional<qint64> heaterRunSeconds(QStringView text);

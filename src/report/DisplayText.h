#pragma once

#include <QString>

// Text from the device can be of any length; a message box shows at most a
// screenful of it. Each line longer than MaxShownLine keeps its start and its
// end, and says how many characters were left out between them.
namespace displaytext
{
inline constexpr qsizetype MaxShownLine = 200; // a shortened line stays below it
inline constexpr qsizetype KeptAtEachEnd = 72;

QString shortened(QStringView text);
} // namespace displaytext

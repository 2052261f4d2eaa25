#pragma once

#include <QString>

// Text from the device can be of any length and hold any bytes; a message
// shows at most a screenful of it, and never a control code a terminal or
// journal viewer would act on. Each line longer than MaxShownLine keeps its
// start and its end, and says how many characters were left out between
// them.
namespace displaytext
{
inline constexpr qsizetype MaxShownLine = 200; // a shortened line stays below it
inline constexpr qsizetype KeptAtEachEnd = 72;

QString shortened(QStringView text);

// Device text as one line of plain text for any message (standard error,
// the journal, a box, a notification): each control code (0 to 31 and 127
// to 159) is written as its escape (\r, \n, \t, else \xHH: ESC is \x1b, NUL
// \x00), and the whole is shortened as above, counting the escapes as shown.
// The logs keep the bytes as received; only messages quote them this way.
QString quoted(QStringView deviceText);
// The same escapes without shortening, for text its caller bounds itself.
QString escaped(QStringView text);
} // namespace displaytext

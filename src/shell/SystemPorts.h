#pragma once

#include <QString>

// This system's serial ports as the program speaks of them.
namespace systemports
{
// Names of ports as the user may give them, for the help.
QString examples();
// The system error of opening a port that is not there.
int missingError();
} // namespace systemports

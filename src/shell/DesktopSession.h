#pragma once

#include <QStringList>

// What the desktop the program starts on offers its window.
namespace desktopsession
{
// Whether a window can be shown: Qt aborts (with advice to reinstall) when
// its platform finds no display, so a start over ssh or from a service is
// answered before that instead.
bool hasDisplay(const QStringList &arguments);
// Called once the program knows it shows a window: lets go of a console
// that the system opened for this program alone.
void leaveOwnConsole();
} // namespace desktopsession

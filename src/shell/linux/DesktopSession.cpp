// On Linux a window needs an X or Wayland display, named in the environment;
// a program started from a terminal keeps it.
#include "DesktopSession.h"

#include <QByteArray>

namespace desktopsession
{
bool hasDisplay(const QStringList &arguments)
{
    if (arguments.contains(QStringLiteral("-platform")))
        return true; // chosen by hand, as Qt allows
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, vnc, eglfs ... need no display server
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void leaveOwnConsole() {}
} // namespace desktopsession

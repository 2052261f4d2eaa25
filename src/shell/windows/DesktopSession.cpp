// On Windows every interactive session has a desktop. The program is a
// console program, so that --headless, --version and --help answer in the
// console they are typed in; started from the Start menu, Windows gives it
// a console of its own, which the window lets go of (and so closes).
#include "DesktopSession.h"

#include <windows.h>

namespace desktopsession
{
bool hasDisplay(const QStringList &)
{
    return true;
}

void leaveOwnConsole()
{
    DWORD processes[2];
    if (GetConsoleWindow() && GetConsoleProcessList(processes, 2) == 1)
        FreeConsole();
}
} // namespace desktopsession

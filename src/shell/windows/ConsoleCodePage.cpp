/*
 * Switches the console to UTF-8 for input and output, and has atexit put back the code pages found
 * at the start; without a console, or with both already UTF-8, it changes nothing.
 */
#include "windows/SystemStops.h"

#include <cstdlib>

#include <windows.h>

namespace
{
UINT formerOutput = 0;
UINT formerInput = 0;

void giveBack()
{
    if (formerOutput)
        SetConsoleOutputCP(formerOutput);
    if (formerInput)
        SetConsoleCP(formerInput);
}
} // namespace

void stoprequests::prepareConsole()
{
    // No console (the window's program, a service): nothing to set.
    formerOutput = GetConsoleOutputCP();
    if (!formerOutput)
        return;
    formerInput = GetConsoleCP();
    if (formerOutput == CP_UTF8 && formerInput == CP_UTF8)
        return;
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    std::atexit(giveBack);
}

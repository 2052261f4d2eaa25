#pragma once

// What Windows' own stop paths share with StopRequests.
namespace stoprequests
{
// Asks the program to stop as any stop from outside does, then waits up to
// waitMs until it has written everything out (0: does not wait). False when
// no StopRequests exists to take it.
bool askAndWait(unsigned long waitMs);
// Console output readable in cmd.exe and Windows Terminal for any text: the
// program writes UTF-8, so the console it was typed in reads UTF-8 while it
// runs (its former code page is given back at exit).
void prepareConsole();
} // namespace stoprequests

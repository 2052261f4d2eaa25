// On Windows only the process the user last worked with (here, the second
// start) may set the foreground window, and it may pass the right on to
// another process by its id: a local socket is a named pipe, whose server
// process the pipe itself names.
#include "Foreground.h"

#include <QLocalSocket>

#include <windows.h>

namespace foreground
{
qint64 allowServer(const QLocalSocket &socket)
{
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    ULONG server = 0;
    if (pipe == INVALID_HANDLE_VALUE || !GetNamedPipeServerProcessId(pipe, &server))
        return 0;
    // Refused when this start has no right itself (started by a program in
    // the background): the window then flashes in the taskbar instead.
    return AllowSetForegroundWindow(server) ? qint64(server) : 0;
}
} // namespace foreground

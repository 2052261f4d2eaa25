#pragma once

#include <QtGlobal>

class QLocalSocket;

// Who may bring a window to the front. Windows keeps the foreground for the
// process the user last worked with: a window that comes forward on its own
// only flashes in the taskbar, unless that process lets it.
namespace foreground
{
// Lets the process serving `socket` (a connected local socket) take the
// foreground; asked before that process is asked to come forward. Returns
// that process's id, 0 where there is no right to hand over.
qint64 allowServer(const QLocalSocket &socket);
} // namespace foreground

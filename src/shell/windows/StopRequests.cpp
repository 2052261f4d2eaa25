// On Windows a stop comes as a console event: Ctrl+C, Ctrl+Break, the
// console window closed, the user logging off or the system shutting down.
// Windows calls the handler on a thread of its own and, for the last three,
// ends the process as soon as the handler returns: so the handler posts the
// request to the event loop and then waits until the program has written
// everything out (Windows gives it about five seconds). A Ctrl+C that the
// program was started to ignore is never delivered to the handler. The
// installer of the program's folder asks through InstallFolderStop.
#include "StopRequests.h"

#include "InstallFolderStop.h"

#include <QMetaObject>

#include <mutex>

#include <windows.h>

namespace
{
constexpr DWORD EndingWaitMs = 4500; // within the time Windows allows a closing console

std::mutex instanceMutex;
StopRequests *instance = nullptr;
HANDLE written = nullptr; // set when the program has ended its work

BOOL WINAPI onConsoleEvent(DWORD type)
{
    {
        std::lock_guard lock(instanceMutex);
        if (!instance)
            return FALSE;
        QMetaObject::invokeMethod(instance, &StopRequests::requested, Qt::QueuedConnection);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(written, EndingWaitMs);
    return TRUE;
}
} // namespace

struct StopRequests::Watch {
    std::unique_ptr<InstallFolderStop> installer; // the installer of this folder asking
};

// A program left alone all night must never wait on a box of the system's
// own (a drive without a disk, a critical error).
void StopRequests::prepareProcess()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    InstallFolderStop::holdPresence();
}

StopRequests::StopRequests(QObject *parent) : QObject(parent), m_watch(std::make_unique<Watch>())
{
    if (!written)
        written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(written);
    {
        std::lock_guard lock(instanceMutex);
        instance = this;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    m_watch->installer = std::make_unique<InstallFolderStop>([this] { emit requested(); });
}

StopRequests::~StopRequests()
{
    {
        std::lock_guard lock(instanceMutex);
        instance = nullptr;
    }
    SetEvent(written); // a closing console may end the process now
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

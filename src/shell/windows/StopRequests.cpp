// On Windows a stop comes as a console event (Ctrl+C, Ctrl+Break, the
// console window closed), as the end of the session (log off, shut down,
// restart), or from the service manager. Windows ends the process soon after
// it has told it: so whoever tells posts the request to the event loop and
// then waits until the program has written everything out (about five
// seconds for a console or a session end).
//
// Windows sends CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT only to processes
// that have not loaded user32, and Qt loads it: the session's end comes to a
// hidden top-level window instead (WM_QUERYENDSESSION, WM_ENDSESSION), for
// the window and the console recorder alike (a service hears of shut down
// from the service manager). It lives on a thread of its own,
// so that it can wait while the event loop writes out. A Ctrl+C that the
// program was started to ignore is never delivered to the handler. The
// installer of the program's folder asks through InstallFolderStop.
#include "StopRequests.h"
#include "windows/SystemStops.h"

#include "InstallFolderStop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <thread>

#include <windows.h>

namespace
{
constexpr DWORD EndingWaitMs = 4500; // within the time Windows allows a closing console or session

std::mutex instanceMutex;
StopRequests *instance = nullptr;
HANDLE written = nullptr; // set when the program has ended its work
std::atomic_bool asked = false;

bool post()
{
    std::lock_guard lock(instanceMutex);
    if (!instance)
        return false;
    asked = true;
    QMetaObject::invokeMethod(instance, &StopRequests::requested, Qt::QueuedConnection);
    return true;
}

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (!post())
        return FALSE;
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(written, EndingWaitMs);
    return TRUE;
}

const wchar_t SessionWindowClass[] = L"VeskMonitorSessionEnd";

LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        // The reason Windows shows while it waits for us on its "closing
        // apps" screen.
        ShutdownBlockReasonCreate(window, L"Writing out the readings");
        return TRUE;
    case WM_ENDSESSION:
        if (wParam && post())
            WaitForSingleObject(written, EndingWaitMs);
        else
            ShutdownBlockReasonDestroy(window); // the session goes on
        return 0;
    case WM_CLOSE: // only ~StopRequests closes it
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
} // namespace

bool stoprequests::askAndWait(unsigned long waitMs)
{
    if (!post())
        return false;
    if (waitMs)
        WaitForSingleObject(written, waitMs);
    return true;
}

namespace
{
// The hidden window that hears of the session's end, on its thread.
struct SessionWindow {
    std::thread thread;
    std::atomic<HWND> window = nullptr;
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    SessionWindow()
    {
        thread = std::thread([this] {
            const HINSTANCE module = GetModuleHandleW(nullptr);
            WNDCLASSW kind{};
            kind.lpfnWndProc = onSessionMessage;
            kind.hInstance = module;
            kind.lpszClassName = SessionWindowClass;
            RegisterClassW(&kind); // fails harmlessly when a former watch registered it
            // A top-level window, never shown: message-only windows get no broadcasts.
            window = CreateWindowExW(0, SessionWindowClass, L"Brenmark VESK monitor session",
                                     WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
            SetEvent(made);
            if (!window)
                return;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        });
        WaitForSingleObject(made, INFINITE);
    }
    ~SessionWindow()
    {
        if (HWND w = window)
            PostMessageW(w, WM_CLOSE, 0, 0);
        thread.join();
        CloseHandle(made);
    }
};
} // namespace

struct StopRequests::Watch {
    std::unique_ptr<InstallFolderStop> installer; // the installer of this folder asking
    std::unique_ptr<SessionWindow> session;
};

// A program left alone all night must never wait on a box of the system's
// own (a drive without a disk, a critical error).
void StopRequests::prepareProcess()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    stoprequests::prepareConsole();
    InstallFolderStop::holdPresence();
}

StopRequests::StopRequests(QObject *parent) : QObject(parent), m_watch(std::make_unique<Watch>())
{
    if (!written)
        written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(written);
    asked = false;
    {
        std::lock_guard lock(instanceMutex);
        instance = this;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // A service learns of shut down from the service manager, and has no
    // session of its own to end.
    if (!QCoreApplication::arguments().contains(QStringLiteral("--service")))
        m_watch->session = std::make_unique<SessionWindow>();
    m_watch->installer = std::make_unique<InstallFolderStop>([this] {
        asked = true;
        emit requested();
    });
}

StopRequests::~StopRequests()
{
    {
        std::lock_guard lock(instanceMutex);
        instance = nullptr;
    }
    SetEvent(written); // a closing console or session may end the process now
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    m_watch->session.reset();
}

bool StopRequests::wasAsked() const
{
    return asked;
}

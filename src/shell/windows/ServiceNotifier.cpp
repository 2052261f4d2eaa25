// Started by Windows' service manager (--service), the recorder is its
// service: it connects from a thread of its own (the manager's dispatcher
// keeps that thread until the service ends), tells the manager when it runs,
// stops on its request or before shut down through the same path as any stop
// from outside, and reports its end with the exit code, so that the manager
// restarts it after a failure. Its messages go to its log file, with the
// time, as a service has no console. Started otherwise it does nothing.
#include "ServiceNotifier.h"
#include "windows/ServiceNames.h"
#include "windows/SystemStops.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <windows.h>

namespace
{
constexpr DWORD StopWaitHintMs = 20000;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS status{};
HANDLE connected = nullptr; // set once the manager has called us, or refused
HANDLE ended = nullptr;     // set once the last status is told
std::thread dispatcher;
std::wstring name;
bool isService = false;
FILE *logFile = nullptr; // the service's messages

void report(DWORD state, DWORD waitHintMs = 0)
{
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN : 0;
    status.dwWaitHint = waitHintMs;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED
                              ? 0
                              : status.dwCheckPoint + 1;
    if (statusHandle)
        SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI onControl(DWORD control, DWORD, void *, void *)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN:
    case SERVICE_CONTROL_SHUTDOWN:
        report(SERVICE_STOP_PENDING, StopWaitHintMs);
        // The manager waits for SERVICE_STOPPED, told once all is written.
        stoprequests::askAndWait(0);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, wchar_t **)
{
    statusHandle = RegisterServiceCtrlHandlerExW(name.c_str(), onControl, nullptr);
    report(SERVICE_START_PENDING, 30000);
    SetEvent(connected);
    WaitForSingleObject(ended, INFINITE);
}

// The service's own log, opened for appending: a service has no standard
// error, and the C runtime's stays unusable once it started without one.
void openLog(const QString &port)
{
    const QString log = servicenames::logFile(port);
    QDir().mkpath(QFileInfo(log).path());
    logFile = _wfopen(reinterpret_cast<const wchar_t *>(log.utf16()), L"ab");
    if (!logFile)
        throw Exception(QStringLiteral("The service's log %1 cannot be opened.").arg(log));
}

QString portArgument()
{
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QStringLiteral("--port"))
            return arguments[i + 1];
    for (const QString &argument : arguments)
        if (argument.startsWith(QStringLiteral("--port=")))
            return argument.mid(7);
    return {};
}
} // namespace

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent)
{
    isService = QCoreApplication::arguments().contains(QStringLiteral("--service"));
    if (!isService)
        return;
    const QString port = portArgument();
    try {
        name = servicenames::serviceName(port).toStdWString();
        openLog(port);
    } catch (const Exception &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
        std::exit(1);
    }
    connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    dispatcher = std::thread([] {
        SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table)) {
            std::fprintf(logFile, "--service is for the service manager: install the service "
                                  "with --install-service.\n");
            std::fflush(logFile);
        }
        SetEvent(connected); // refused: the constructor goes on to end the program
    });
    WaitForSingleObject(connected, INFINITE);
    if (!statusHandle) {
        dispatcher.join();
        std::exit(1);
    }
}

ServiceNotifier::~ServiceNotifier()
{
    if (!isService)
        return;
    if (status.dwCurrentState != SERVICE_STOPPED)
        finished(1); // ended without a code: the manager takes it as a failure
    SetEvent(ended);
    dispatcher.join();
}

void ServiceNotifier::ready()
{
    report(SERVICE_RUNNING);
}

void ServiceNotifier::stopping()
{
    report(SERVICE_STOP_PENDING, StopWaitHintMs);
}

void ServiceNotifier::finished(int code)
{
    if (!isService)
        return;
    status.dwWin32ExitCode = code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    status.dwServiceSpecificExitCode = DWORD(code);
    tell(code ? QStringLiteral("The recorder ended with an error (%1).").arg(code)
              : QStringLiteral("The recorder stopped; everything is written."));
    report(SERVICE_STOPPED);
}

void ServiceNotifier::tell(const QString &said)
{
    if (!logFile) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(said));
        std::fflush(stderr);
        return;
    }
    std::fprintf(logFile, "%s %s\r\n",
                 qUtf8Printable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                 qUtf8Printable(said));
    std::fflush(logFile);
}

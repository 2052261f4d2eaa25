// The recorder as a Windows service, one per port, run by the service
// manager as the system's account: started at boot, restarted on failure,
// stopped before shut down with everything written.
//
// A service runs as the system, so its program must be one ordinary users
// cannot change: installing copies the program (from wherever it was
// installed, a per-user folder included) into Program Files, which only
// administrators may write. Its data goes to a folder only the system and
// administrators may open. Its command line is readable by every user, so
// no password may be on it.
#include "SystemService.h"
#include "windows/ServiceNames.h"

#include "Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <utility>

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

namespace
{
// Held without dashes, as QCommandLineOption wants them; where the raw arguments are compared,
// "--" is put in front.
const QString Install = QStringLiteral("install-service");
const QString Remove = QStringLiteral("remove-service");
const QString Start = QStringLiteral("start-service");
const QString Stop = QStringLiteral("stop-service");
const QString Service = QStringLiteral("service");
// Bounds each wait by itself: a start that first meets the locked database and then a slow service
// may take up to twice this.
constexpr int StateWaitMs = 30000;

// Owns one handle of the service manager and closes it at the end of its scope. Moving leaves the
// source null, so a handle is closed once; a null handle stands for "no such service" and tests
// false through the conversion.
struct ServiceHandle {
    SC_HANDLE handle = nullptr;
    explicit ServiceHandle(SC_HANDLE h = nullptr) : handle(h) {}
    ServiceHandle(ServiceHandle &&other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
    ~ServiceHandle()
    {
        if (handle)
            CloseServiceHandle(handle);
    }
    ServiceHandle(const ServiceHandle &) = delete;
    ServiceHandle &operator=(const ServiceHandle &) = delete;
    operator SC_HANDLE() const { return handle; }
};

// Points into the string's own buffer: good only while that string lives unchanged. A temporary
// lasts until the end of the call it is passed to, which is enough for the uses here.
const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// The system's text for an error code, without its line break and final period, since the callers
// set it inside a sentence of their own. A code without a text still gives its number.
QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory of its own, hence the cast
    // address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // values are passed for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    if (message.endsWith(QLatin1Char('.')))
        message.chop(1);
    return message.isEmpty() ? QStringLiteral("system error %1").arg(error) : message;
}

QString knownFolder(const KNOWNFOLDERID &id)
{
    wchar_t *path = nullptr;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        // The pointer is the caller's to free even when the call failed; freeing null does
        // nothing.
        CoTaskMemFree(path);
        throw Exception(QStringLiteral("The system's folders cannot be found."));
    }
    const QString folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    return folder;
}

// Named after the service: a folder may not be called COM4, a device's name.
QString programCopy(const QString &port)
{
    // One folder for each port, so that installing or removing COM4 leaves the program files of
    // COM5's service alone. The install and the removal both get the path here and must agree on
    // it.
    return knownFolder(FOLDERID_ProgramFiles) + QStringLiteral("\\VESK monitor service\\") +
           servicenames::serviceName(port);
}

// One argument as CommandLineToArgvW and the C runtime read it back.
QString quoted(const QString &argument)
{
    // An empty argument needs its quotes too: without them it would vanish from the command line
    // and the ones after it would move up.
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \t\"]"))))
        return argument;
    QString result = QStringLiteral("\"");
    // Backslashes are held back until the character after them is known: they are literal unless a
    // quote follows, and only then have to be doubled.
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // A quote in the text gets one backslash more than the doubled run before it: one
        // backslash and a quote become three backslashes and the quote, read back as the original
        // two characters.
        if (c == QLatin1Char('"'))
            result += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        else
            result += QString(backslashes, QLatin1Char('\\'));
        backslashes = 0;
        result += c;
    }
    result += QString(backslashes * 2, QLatin1Char('\\'));
    return result + QLatin1Char('"');
}

// The recorder's own options as given, files made absolute: the service
// starts in the system's folder.
QStringList recorderArguments(const QStringList &arguments)
{
    static const QStringList fileOptions{QStringLiteral("--log"), QStringLiteral("--log-lines"),
                                         QStringLiteral("--history-dir"),
                                         QStringLiteral("--mqtt-password-file")};
    // install() writes --service and --headless itself, and the install command must not come back
    // in the service's own command line.
    static const QStringList dropped{QStringLiteral("--") + Install,
                                     QStringLiteral("--headless"), QStringLiteral("--") + Service};
    QStringList result;
    bool fileNext = false;
    // The first argument is the program's own path; install() puts the path of the copy in its
    // place.
    for (const QString &argument : arguments.mid(1)) {
        // Comes before the other checks: what follows a file option is its value, even if it looks
        // like an option to be dropped.
        if (fileNext) {
            result << QFileInfo(argument).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\'));
            fileNext = false;
            continue;
        }
        if (dropped.contains(argument))
            continue;
        // Both spellings are met. Typed in D:\data, --log=a.txt becomes --log=D:\data\a.txt, while
        // for --log a.txt the option passes as it is and the next round makes the path absolute.
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals > 0 ? argument.left(equals) : argument;
        if (fileOptions.contains(name)) {
            if (equals > 0)
                result << name + QLatin1Char('=') +
                              QFileInfo(argument.mid(equals + 1))
                                  .absoluteFilePath()
                                  .replace(QLatin1Char('/'), QLatin1Char('\\'));
            else {
                result << argument;
                fileNext = true;
            }
            continue;
        }
        result << argument;
    }
    return result;
}

// Looks at each --mqtt, in both spellings, for a URL with a password part; a user name alone
// passes. install() calls it before it opens the service manager, so a refusal leaves an installed
// service as it was.
void refusePasswordOnTheLine(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString url;
        if (arguments[i] == QStringLiteral("--mqtt") && i + 1 < arguments.size())
            url = arguments[i + 1];
        else if (arguments[i].startsWith(QStringLiteral("--mqtt=")))
            url = arguments[i].mid(7);
        if (!url.isEmpty() && !QUrl(url).password().isEmpty())
            throw Exception(QStringLiteral(
                                "A password in --mqtt would be readable by every user in the "
                                "service's settings: give it with --mqtt-password-file, a file in "
                                "%1, which only administrators can read.")
                                .arg(servicenames::dataFolder()));
    }
}

// The handle returned is never null: a failure throws. Full access is asked for at once, so a
// prompt without administrator rights is refused here, before a service is touched.
ServiceHandle manager()
{
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) {
        // Kept at once, as later calls may set the thread's last error anew.
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED)
            throw Exception(QStringLiteral("The recorder's service is the system's: start the "
                                           "command prompt with \"Run as administrator\"."));
        throw Exception(QStringLiteral("The service manager cannot be reached: %1.")
                            .arg(systemMessage(error)));
    }
    return ServiceHandle(scm);
}

// The service of the port, or null when there is none.
SC_HANDLE openService(SC_HANDLE scm, const QString &name)
{
    // The raw handle is the caller's to close: each caller puts it into a ServiceHandle straight
    // away. A service that does not exist is an ordinary answer (a first install), so only other
    // errors throw.
    SC_HANDLE service = OpenServiceW(scm, wide(name), SERVICE_ALL_ACCESS);
    if (!service && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        throw Exception(QStringLiteral("The service %1 cannot be opened: %2.")
                            .arg(name, systemMessage(GetLastError())));
    return service;
}

DWORD stateOf(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // 0 is none of the service states (SERVICE_STOPPED is 1), so a failed query matches nothing
    // and waitForState() simply asks again.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&status),
                              sizeof status, &needed))
        return 0;
    return status.dwCurrentState;
}

// Asks every 200 ms, 150 times in 30 s, and once more after the last sleep, so that a change
// during that sleep still counts. Another state than the wanted one does not end the wait early.
bool waitForState(SC_HANDLE service, DWORD wanted)
{
    for (int waited = 0; waited < StateWaitMs; waited += 200) {
        if (stateOf(service) == wanted)
            return true;
        QThread::msleep(200);
    }
    return stateOf(service) == wanted;
}

// Returns only once the service has reported SERVICE_STOPPED, and throws otherwise; one already
// stopped counts as done.
void stopService(SC_HANDLE service, const QString &name)
{
    if (stateOf(service) == SERVICE_STOPPED)
        return;
    SERVICE_STATUS status{};
    // The service may end by itself between the query above and this request: "not active" is then
    // the wanted outcome. Success means only that the request was taken, and the recorder still
    // has to write out, so the state is waited for.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        throw Exception(QStringLiteral("The service %1 cannot be stopped: %2.")
                            .arg(name, systemMessage(GetLastError())));
    if (!waitForState(service, SERVICE_STOPPED))
        throw Exception(QStringLiteral("The service %1 did not stop within %2 seconds.")
                            .arg(name)
                            .arg(StateWaitMs / 1000));
}

void startService(SC_HANDLE service, const QString &port)
{
    const QString name = servicenames::serviceName(port);
    // The manager's database stays locked while it starts the boot's services.
    bool started = StartServiceW(service, 0, nullptr);
    // Tries again every 500 ms, up to 60 times, and only for the locked database. StartServiceW is
    // the last system call of each round, so that GetLastError in the condition speaks of it; keep
    // other calls from coming between.
    for (int waited = 0; !started && GetLastError() == ERROR_SERVICE_DATABASE_LOCKED &&
                         waited < StateWaitMs;
         waited += 500) {
        QThread::msleep(500);
        started = StartServiceW(service, 0, nullptr);
    }
    // A service that already runs goes on to the wait like one just started.
    if (!started && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        throw Exception(QStringLiteral("The service %1 cannot be started: %2.")
                            .arg(name, systemMessage(GetLastError())));
    // Started means only that the process was launched. The recorder reports SERVICE_RUNNING from
    // ServiceNotifier::ready(), so one that fails before that is noticed here, and the message
    // names its log.
    if (!waitForState(service, SERVICE_RUNNING))
        throw Exception(QStringLiteral("The service %1 did not start: see %2.")
                            .arg(name, servicenames::logFile(port)));
}

// A folder for the system's account and administrators alone, whatever its
// parent lets others do.
void makePrivateFolder(const QString &folder)
{
    // Succeeds for a folder that is already there too, so each install sets the permissions again.
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("The folder %1 cannot be made.").arg(folder));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // P keeps the parent's entries out; the two entries give full access (FA) to the system (SY)
    // and to administrators (BA), and OICI passes them on to files and folders made inside.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
        throw Exception(QStringLiteral("The folder %1 cannot be made private.").arg(folder));
    const BOOL set = SetFileSecurityW(wide(QDir::toNativeSeparators(folder)),
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                      descriptor);
    // Taken before LocalFree, which may change it; the message below needs the error of
    // SetFileSecurityW.
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!set)
        throw Exception(QStringLiteral("The folder %1 cannot be made private: %2.")
                            .arg(folder, systemMessage(error)));
}

// The running program's folder, file by file, into the service's own.
void copyProgram(const QString &folder)
{
    const QString source = QCoreApplication::applicationDirPath();
    const QString target = QDir::fromNativeSeparators(folder);
    // Installing from the copy itself: emptying the target would delete the very program being
    // copied. A target not there yet has an empty canonical path, which differs from the source's.
    if (QFileInfo(source).canonicalFilePath().compare(QFileInfo(target).canonicalFilePath(),
                                                     Qt::CaseInsensitive) == 0)
        return;
    // Emptied first because QFile::copy does not overwrite, and so that files the new program no
    // longer has do not linger. A file that could not be deleted shows as a failed copy below.
    QDir(target).removeRecursively();
    QDirIterator files(source, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (QFileInfo(file).fileName().compare(QStringLiteral("uninstall.exe"), Qt::CaseInsensitive) == 0)
            continue; // the installer's, not the program's
        // The path below the source is kept: platforms/x.dll lands in platforms/x.dll of the
        // target. QFile::copy makes no folders, hence the mkpath before it.
        const QString copy = target + QLatin1Char('/') + QDir(source).relativeFilePath(file);
        QFile original(file);
        if (!QDir().mkpath(QFileInfo(copy).path()))
            throw Exception(QStringLiteral("The folder %1 cannot be made.").arg(QFileInfo(copy).path()));
        if (!original.copy(copy))
            throw Exception(QStringLiteral("The program cannot be copied to %1: %2.")
                                .arg(folder, original.errorString()));
    }
}

// Run for a new and for a changed service alike, so that installing again brings an older service
// to the same settings.
void configure(SC_HANDLE service)
{
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t *>(
        L"Records a VESK device's serial port: its lines, readings, history and alarms.")};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    // Restarted 5 s after a failure, twice; a third within a day waits a minute.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000},
                           {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    // In seconds: after 86400 without a failure the count starts again at the first action. Until
    // then, failures beyond the third repeat the last action. cActions must match the length of
    // the array.
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    // An exit with an error counts as a failure, not only a crash.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    // Goes with ServiceNotifier::finished(), which reports SERVICE_STOPPED with an error code when
    // the recorder ends with one; without the flag such an end would bring no restart.
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
    // Time to write out before shut down goes on.
    SERVICE_PRESHUTDOWN_INFO preshutdown{20000};
    // The same 20000 ms that the recorder gives as its wait hint (StopWaitHintMs) when it is asked
    // to stop: change both together.
    ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
}

// Installs the service or renews the one there. What can be refused without touching anything
// comes first (port name, password, rights); then the old service is stopped, the files are
// replaced, and the entry is written, configured and started.
int install(const QStringList &arguments, const QString &port)
{
    const QString name = servicenames::serviceName(port);
    refusePasswordOnTheLine(arguments);
    ServiceHandle scm = manager();
    ServiceHandle existing(openService(scm, name));
    // Windows does not let the program file of a running process be replaced, so the old service
    // has to end before copyProgram().
    if (existing)
        stopService(existing, name);

    const QString copy = programCopy(port);
    copyProgram(copy);
    // Before the first start: the service makes its log's folder itself if it is missing, and
    // would then leave it with the permissions of its parent.
    makePrivateFolder(servicenames::dataFolder());

    QStringList recorder = recorderArguments(arguments);
    // A folder given by the user wins, written as two arguments or with "="; only without either
    // does the history go beside the log.
    if (!recorder.contains(QStringLiteral("--history-dir")) &&
        !recorder.filter(QStringLiteral("--history-dir=")).size())
        recorder << QStringLiteral("--history-dir")
                 << servicenames::dataFolder() + QStringLiteral("\\history");
    // The path holds spaces, so quoted() puts it in quotes; bare, Windows could take C:\Program
    // for the program. The recorder's arguments follow, among them --port, which ServiceNotifier
    // reads to find its name and log.
    QString command = quoted(QDir::toNativeSeparators(copy + QStringLiteral("/vesk-monitor.exe"))) +
                      QStringLiteral(" --service --headless");
    for (const QString &argument : recorder)
        command += QLatin1Char(' ') + quoted(argument);
    const QString display = QStringLiteral("Brenmark VESK monitor recorder (%1)").arg(port);

    // From here the one handle, or null, belongs to service, and both branches below leave it set.
    ServiceHandle service(std::move(existing));
    if (service) {
        // The null arguments leave those settings, the account included, as they are.
        if (!ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, wide(command), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, wide(display)))
            throw Exception(QStringLiteral("The service %1 cannot be changed: %2.")
                                .arg(name, systemMessage(GetLastError())));
    } else {
        // Set directly, as ServiceHandle has no assignment; it is null in this branch, so no
        // handle is lost. A null account name means the system's account.
        service.handle = CreateServiceW(scm, wide(name), wide(display), SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                        SERVICE_ERROR_NORMAL, wide(command), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
        if (!service)
            throw Exception(QStringLiteral("The service %1 cannot be installed: %2.")
                                .arg(name, systemMessage(GetLastError())));
    }
    // Before the start, so that the restart rules already hold for the first run.
    configure(service);
    startService(service, port);
    std::printf("%s\n",
                qUtf8Printable(QStringLiteral("The service %1 records %2 now and from every boot on. "
                                              "Its history and its messages (%3) are in %4.")
                                   .arg(name, port, QFileInfo(servicenames::logFile(port)).fileName(),
                                        servicenames::dataFolder())));
    return 0;
}

int remove(const QString &port)
{
    const QString name = servicenames::serviceName(port);
    ServiceHandle scm = manager();
    ServiceHandle service(openService(scm, name));
    if (!service)
        throw Exception(QStringLiteral("No service %1 is installed.").arg(name));
    // A service deleted while it runs would only be marked and stay until it ends. The entry goes
    // when the last handle to it closes, for the one here at the return.
    stopService(service, name);
    if (!DeleteService(service))
        throw Exception(QStringLiteral("The service %1 cannot be removed: %2.")
                            .arg(name, systemMessage(GetLastError())));
    QDir(programCopy(port)).removeRecursively();
    // rmdir removes only an empty folder: with services for COM4 and COM5, removing the first
    // leaves the shared folder to the second.
    QDir().rmdir(QFileInfo(QDir::fromNativeSeparators(programCopy(port))).path()); // when the last
    std::printf("%s\n", qUtf8Printable(QStringLiteral("The service %1 is removed; its history "
                                                      "stays in %2.")
                                           .arg(name, servicenames::dataFolder())));
    return 0;
}

// Starts or stops an installed service and returns after it has reached that state, so the line
// printed holds. Asking for the state it is already in succeeds.
int control(const QString &port, bool start)
{
    const QString name = servicenames::serviceName(port);
    ServiceHandle scm = manager();
    ServiceHandle service(openService(scm, name));
    if (!service)
        throw Exception(QStringLiteral("No service %1 is installed: install it with "
                                       "--install-service --port %2.")
                            .arg(name, port));
    if (start)
        startService(service, port);
    else
        stopService(service, name);
    std::printf("%s\n", qUtf8Printable(QStringLiteral("The service %1 is %2.")
                                           .arg(name, start ? QStringLiteral("running")
                                                            : QStringLiteral("stopped"))));
    return 0;
}
} // namespace

QString servicenames::serviceName(const QString &port)
{
    // The port becomes part of a service name, a folder name and a file name, so the whole of it
    // must match: COM5 passes, while an empty name or \\.\COM5 throws.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+$"));
    if (!plain.match(port).hasMatch())
        throw Exception(QStringLiteral("A service records a port named by letters and digits "
                                       "(COM5), not %1.")
                            .arg(port));
    return QStringLiteral("VeskMonitor-") + port;
}

// Gives the path only; install() makes the folder and sets its permissions.
QString servicenames::dataFolder()
{
    return knownFolder(FOLDERID_ProgramData) + QStringLiteral("\\vesk-monitor");
}

// For COM5 it ends in \vesk-monitor\VeskMonitor-COM5.log. Throws for a port that serviceName()
// refuses.
QString servicenames::logFile(const QString &port)
{
    return dataFolder() + QLatin1Char('\\') + serviceName(port) + QStringLiteral(".log");
}

QList<QCommandLineOption> systemservice::options()
{
    // Listed so that the parser knows it, though hidden from the help; runCommand() does not act
    // on it, and ServiceNotifier looks for it in the arguments itself.
    QCommandLineOption service(Service, QStringLiteral("Run as the service manager's service."));
    service.setFlags(QCommandLineOption::HiddenFromHelp);
    return {
        {Install, QStringLiteral("Install the recorder (--headless) for --port as a Windows "
                                 "service with the other options given, started now and at every "
                                 "boot (as administrator; its history and log in "
                                 "%ProgramData%\\vesk-monitor).")},
        {Remove, QStringLiteral("Remove the service of --port (its history stays).")},
        {Start, QStringLiteral("Start the service of --port.")},
        {Stop, QStringLiteral("Stop the service of --port, everything written.")},
        service,
    };
}

// Returns -1 when none of the four commands was given, 0 when one was carried out; failures come
// as an Exception. Of several given, one runs: install before remove, remove before start, start
// before stop.
int systemservice::runCommand(const QStringList &arguments, const QString &port)
{
    const auto asked = [&](const QString &option) {
        return arguments.contains(QStringLiteral("--") + option);
    };
    if (!asked(Install) && !asked(Remove) && !asked(Start) && !asked(Stop))
        return -1;
    if (port.isEmpty())
        throw Exception(QStringLiteral("The service records one port: give it with --port."));
    if (asked(Install))
        return install(arguments, port);
    if (asked(Remove))
        return remove(port);
    // Only start or stop can be left here, so no --start-service means stop.
    return control(port, asked(Start));
}

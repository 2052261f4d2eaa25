// On Windows a local server is a named pipe, one name space for every user
// of the machine: the name holds the user's security id, and the pipe's
// server process must run as this user for it to be taken as our own.
#include "UserServer.h"

#include <QByteArray>

#include <windows.h>

#include <sddl.h>

namespace
{
// The security id of the process's user, or of `process`'s; empty when it
// cannot be read (another user's process is closed to us).
QByteArray userSid(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    QByteArray buffer(512, Qt::Uninitialized);
    DWORD size = 0;
    QByteArray sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), DWORD(buffer.size()), &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
        sid = QByteArray(reinterpret_cast<const char *>(user), int(GetLengthSid(user)));
    }
    CloseHandle(token);
    return sid;
}

QString sidText(const QByteArray &sid)
{
    wchar_t *text = nullptr;
    if (sid.isEmpty() ||
        !ConvertSidToStringSidW(reinterpret_cast<PSID>(const_cast<char *>(sid.data())), &text))
        return QStringLiteral("unknown");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}
} // namespace

namespace userserver
{
QString name(const QString &key)
{
    // The full path, which is also what QLocalServer calls its full name.
    return QStringLiteral("\\\\.\\pipe\\vesk-monitor-%1-%2")
        .arg(sidText(userSid(GetCurrentProcess())), key);
}

bool isOwn(const QString &name)
{
    const HANDLE pipe = CreateFileW(reinterpret_cast<const wchar_t *>(name.utf16()), GENERIC_READ,
                                    0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return false; // none, or one closed to this user
    ULONG serverId = 0;
    const bool known = GetNamedPipeServerProcessId(pipe, &serverId);
    CloseHandle(pipe);
    if (!known)
        return false;
    const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverId);
    if (!server)
        return false;
    const QByteArray serverUser = userSid(server);
    CloseHandle(server);
    return !serverUser.isEmpty() && serverUser == userSid(GetCurrentProcess());
}
} // namespace userserver

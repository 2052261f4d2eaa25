#include "InstallFolderStop.h"

#include <QWinEventNotifier>

#include <string>

#include <windows.h>

namespace
{
// The whole name (the terminating zero included) within MAX_PATH; the
// installer cuts at the same length.
constexpr qsizetype NameLength = 250;

std::wstring resolved(const std::wstring &path, DWORD (*convert)(const wchar_t *, wchar_t *, DWORD))
{
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD n = convert(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n >= buffer.size()) {
        buffer.resize(n);
        n = convert(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    if (n == 0 || n >= buffer.size())
        return path; // a folder that is not there keeps the form it was given in
    buffer.resize(n);
    return buffer;
}

DWORD fullPath(const wchar_t *path, wchar_t *buffer, DWORD size)
{
    return GetFullPathNameW(path, size, buffer, nullptr);
}
} // namespace

QString InstallFolderStop::objectName(const QString &kind, const QString &folder)
{
    std::wstring path = resolved(folder.toStdWString(), fullPath);
    path = resolved(path, GetLongPathNameW); // 8.3 names as the installer's folder may be typed
    if (path.starts_with(L"\\\\?\\"))
        path.erase(0, 4);
    if (!path.empty())
        CharLowerBuffW(path.data(), static_cast<DWORD>(path.size())); // as the installer's CharLowerW
    QString key = QString::fromStdWString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return (QStringLiteral("Global\\VeskMonitor.") + kind + QLatin1Char('.') + key).left(NameLength);
}

QString InstallFolderStop::ownFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L'\\');
    return QString::fromStdWString(slash == std::wstring::npos ? path : path.substr(0, slash));
}

void InstallFolderStop::holdPresence()
{
    // Never closed: the handle goes with the process.
    CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(objectName(QStringLiteral("running"), ownFolder()).utf16()));
}

InstallFolderStop::InstallFolderStop(std::function<void()> stop)
{
    const QString name = objectName(QStringLiteral("stop"), ownFolder());
    m_event = CreateEventW(nullptr, TRUE, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
    if (!m_event)
        return; // another user's program of a shared folder made it: their installer's to set
    // A request set before this process began was for the ones then running
    // (the installer sets it again for as long as it waits), and one left set
    // must not end every program started after it.
    ResetEvent(m_event);
    m_notifier = std::make_unique<QWinEventNotifier>(m_event);
    QObject::connect(m_notifier.get(), &QWinEventNotifier::activated, m_notifier.get(),
                     [this, onStop = std::move(stop)] {
                         m_notifier->setEnabled(false); // the event stays set: once is enough
                         onStop();
                     });
    m_notifier->setEnabled(true);
}

InstallFolderStop::~InstallFolderStop()
{
    m_notifier.reset();
    if (m_event)
        CloseHandle(m_event);
}

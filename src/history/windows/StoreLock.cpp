// On Windows the lock is LockFileEx on one byte far past the lock file's
// end: Windows' locks are mandatory, and one on the holder's process id
// would keep the next monitor from reading whom to name. Windows lets it go
// when the handle closes, and when the process ends however it ends; nothing
// is ever deleted as stale. A link or a second name at the lock's path is
// refused (see OwnFile.h).
#include "StoreLock.h"

#include "OwnFile.h"
#include "SystemError.h"
#include "WriterLock.h"

#include <QByteArray>
#include <QCoreApplication>

#include "LongPath.h"

#include <windows.h>

StoreLock::StoreLock(const QString &storePath)
{
    const QString path = fileFor(storePath);
    if (const QString refusal = ownfile::refusal(path); !refusal.isEmpty())
        throw refused(storePath, refusal);
    const HANDLE file =
        ::CreateFileW(longpath::win32Name(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw refused(storePath, systemErrorText(int(::GetLastError())));
    if (!writerlock::tryTake(file)) {
        char pid[32] = {};
        DWORD read = 0;
        OVERLAPPED start{};
        ::ReadFile(file, pid, sizeof pid - 1, &read, &start);
        ::CloseHandle(file);
        throw busy(storePath, QString::fromLatin1(pid, int(read)).trimmed());
    }
    // Only ever a lock file of ours: written over, then cut to the new length.
    const QByteArray me = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    DWORD written = 0;
    OVERLAPPED start{};
    if (::WriteFile(file, me.constData(), DWORD(me.size()), &written, &start) &&
        written == DWORD(me.size())) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = me.size();
        ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
    }
    m_handle = reinterpret_cast<qintptr>(file);
}

StoreLock::~StoreLock()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // the lock goes with it
}

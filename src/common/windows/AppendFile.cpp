// Windows: every write goes to the end through WriteFile's end-of-file
// offset (the handle is also opened for writing so that a cut can be taken
// back). The file is shared for reading, writing and deletion, as on Linux.
// The writer's lock is LockFileEx on one byte far past any end: Windows'
// locks are mandatory, so a lock on the data would fail other programs'
// reads, while this one only says "a log writes here" and goes with the
// handle. A console or a COM port is told apart by asking for its mode or
// its line settings.
#include "AppendFile.h"

#include "Exception.h"
#include "SystemError.h"
#include "WriterLock.h"

#include <algorithm>

#include "LongPath.h"

#include <windows.h>

namespace
{
// A user's disk quota used up (winerror.h's 1295, which MinGW's headers leave out).
constexpr DWORD DiskQuotaExceeded = 1295;
} // namespace

namespace
{
HANDLE handleOf(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

const QString NotAFile = QStringLiteral("it is not a regular file");

} // namespace

AppendFile::AppendFile(const QString &path) : m_path(path)
{
    const HANDLE file =
        ::CreateFileW(longpath::win32Name(path).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder cannot be opened as a file: Windows says only "Access is denied".
        const DWORD attributes =
            ::GetFileAttributesW(longpath::win32Name(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            throw Exception(NotAFile);
        throw Exception(systemErrorText(int(error)));
    }
    const auto refuse = [&](const QString &reason) {
        ::CloseHandle(file);
        throw Exception(reason);
    };
    switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
        m_regular = true;
        break;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        DCB line{};
        line.DCBlength = sizeof line;
        if (::GetConsoleMode(file, &mode) || ::GetCommState(file, &line))
            refuse(QStringLiteral("it is a terminal or serial port, not a file"));
        break; // NUL and the like
    }
    default: // a pipe or a socket can lose its reader
        refuse(NotAFile);
    }
    m_handle = reinterpret_cast<qintptr>(file);
}

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::lockExclusively()
{
    if (writerlock::tryTake(handleOf(m_handle)))
        return true;
    return ::GetLastError() != ERROR_LOCK_VIOLATION;
}

qint64 AppendFile::size() const
{
    LARGE_INTEGER size{};
    return m_handle != -1 && ::GetFileSizeEx(handleOf(m_handle), &size) ? qint64(size.QuadPart)
                                                                        : -1;
}

QByteArray AppendFile::tail(qint64 count) const
{
    const qint64 total = size();
    if (total <= 0)
        return {};
    const HANDLE file =
        ::CreateFileW(longpath::win32Name(m_path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    QByteArray bytes(qsizetype(std::min(total, count)), Qt::Uninitialized);
    OVERLAPPED from{};
    const quint64 start = quint64(total - bytes.size());
    from.Offset = DWORD(start);
    from.OffsetHigh = DWORD(start >> 32);
    DWORD read = 0;
    const bool ok = ::ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, &from);
    ::CloseHandle(file);
    return ok && read == DWORD(bytes.size()) ? bytes : QByteArray();
}

qint64 AppendFile::write(QByteArrayView bytes, QString &error)
{
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF; // both all ones: at the end of the file, whatever its size now
    atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size(), 1 << 30));
    if (!::WriteFile(handleOf(m_handle), bytes.data(), chunk, &written,
                     m_regular ? &atEnd : nullptr)) {
        const DWORD code = ::GetLastError();
        m_noRoom = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
                           code == DiskQuotaExceeded
                       ? NoRoom::DiskFull
                   : code == ERROR_FILE_TOO_LARGE ? NoRoom::SizeLimit
                                                  : NoRoom::None;
        error = systemErrorText(int(code));
        return 0;
    }
    if (written == 0 && !bytes.isEmpty()) {
        m_noRoom = NoRoom::DiskFull;
        error = systemErrorText(ERROR_DISK_FULL);
        return 0;
    }
    return written;
}

void AppendFile::truncate(qint64 size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    ::SetFileInformationByHandle(handleOf(m_handle), FileEndOfFileInfo, &end, sizeof end);
}

void AppendFile::close()
{
    if (m_handle != -1)
        ::CloseHandle(handleOf(m_handle));
    m_handle = -1;
}

bool AppendFile::isOpen() const
{
    return m_handle != -1;
}

// Windows: a name is first opened as itself (FILE_FLAG_OPEN_REPARSE_POINT),
// so that a link or junction there is told by its owner before anything
// follows it. A pipe or a device (NUL, a COM port) is written in place; a
// disk file is replaced by a temporary made new beside it (CREATE_NEW fails
// on anything there, a link included) and moved onto the name with
// MoveFileExW, which replaces a link at the name rather than following it.
// A user's profile folders are theirs alone by their access lists, so the
// settings' folder needs no check of its own.
#include "UserFile.h"

#include "Exception.h"
#include "LongPath.h"
#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <memory>

#include <aclapi.h>
#include <windows.h>

namespace
{
[[noreturn]] void refuse(const QString &reason)
{
    throw Exception(reason);
}

// Beyond MAX_PATH in the \\?\ form (LongPath.h).
std::wstring wide(const QString &path)
{
    return longpath::win32Name(path);
}

HANDLE handleOf(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The user's own, or the system's (Administrators, SYSTEM), as a link the
// program follows must be.
bool isOwnOrSystems(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool own = ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
               ::IsWellKnownSid(owner, WinLocalSystemSid);
    HANDLE token = nullptr;
    if (!own && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        auto user = std::make_unique<char[]>(size);
        if (size && ::GetTokenInformation(token, TokenUser, user.get(), size, &size))
            own = ::EqualSid(owner, reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid);
        ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return own;
}

struct Found {
    QString name;
    bool exists = false;
    bool isDisk = false; // a file on a disk, as opposed to a pipe or device
    bool isFolder = false;
    bool own = false;
};

Found resolve(const QString &path, DWORD access)
{
    Found found{path};
    HANDLE file = ::CreateFileW(wide(path).c_str(), access | READ_CONTROL, ShareAll, nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return found;
        refuse(systemErrorText(int(error)));
    }
    BY_HANDLE_FILE_INFORMATION about{};
    const bool isDisk = ::GetFileType(file) == FILE_TYPE_DISK;
    if (isDisk && ::GetFileInformationByHandle(file, &about) &&
        (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const bool mayFollow = isOwnOrSystems(file);
        ::CloseHandle(file);
        if (!mayFollow)
            refuse(QStringLiteral("it is a symbolic link of another user"));
        // Where the link leads, as the system resolves it.
        file = ::CreateFileW(wide(path).c_str(), access | READ_CONTROL, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return found; // a link to what is not there yet
            refuse(systemErrorText(int(error)));
        }
        wchar_t target[32768];
        const DWORD length = ::GetFinalPathNameByHandleW(file, target, 32768, FILE_NAME_NORMALIZED);
        if (length > 0 && length < 32768) {
            // Without its \\?\ prefix, so that names made beside it can
            // be joined with Qt's separators.
            QString resolved = QString::fromWCharArray(target, int(length));
            if (resolved.startsWith(QLatin1String("\\\\?\\UNC\\")))
                resolved = QLatin1String("\\\\") + resolved.mid(8);
            else if (resolved.startsWith(QLatin1String("\\\\?\\")))
                resolved = resolved.mid(4);
            found.name = resolved;
        }
        ::GetFileInformationByHandle(file, &about);
    }
    found.exists = true;
    found.isDisk = ::GetFileType(file) == FILE_TYPE_DISK;
    found.isFolder = found.isDisk && (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    found.own = !found.isDisk || isOwnOrSystems(file);
    ::CloseHandle(file);
    return found;
}
} // namespace

UserFile::UserFile(const QString &path) : m_path(path)
{
    const Found found = resolve(path, FILE_READ_ATTRIBUTES);
    if (found.exists && !found.isDisk) { // a pipe or a device: written in place
        const HANDLE file = ::CreateFileW(wide(found.name).c_str(), GENERIC_WRITE, ShareAll, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            refuse(systemErrorText(int(::GetLastError())));
        m_handle = reinterpret_cast<qintptr>(file);
        return;
    }
    if (found.isFolder)
        refuse(QStringLiteral("it is neither a regular file nor a FIFO or character device"));
    if (found.exists && !found.own)
        refuse(QStringLiteral("it belongs to another user"));
    const QFileInfo name(found.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString temporary = u'.' + name.fileName().left(200) + u'.';
        for (int i = 0; i < 8; ++i)
            temporary += QLatin1Char(
                "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)]);
        temporary = QDir::toNativeSeparators(name.dir().filePath(temporary));
        const HANDLE file = ::CreateFileW(wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS)
            continue;
        if (file == INVALID_HANDLE_VALUE)
            refuse(systemErrorText(int(::GetLastError())));
        m_handle = reinterpret_cast<qintptr>(file);
        m_temporary = temporary;
        m_name = QDir::toNativeSeparators(found.name);
        return;
    }
    refuse(systemErrorText(ERROR_FILE_EXISTS));
}

UserFile::~UserFile()
{
    cancel();
}

QString UserFile::write(QByteArrayView bytes)
{
    if (m_handle == -1)
        return systemErrorText(ERROR_INVALID_HANDLE);
    for (qsizetype done = 0; done < bytes.size();) {
        const DWORD chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        if (!::WriteFile(handleOf(m_handle), bytes.data() + done, chunk, &written, nullptr))
            return systemErrorText(int(::GetLastError()));
        if (written == 0)
            return systemErrorText(ERROR_DISK_FULL);
        done += written;
    }
    return {};
}

void UserFile::commit()
{
    if (m_handle == -1)
        refuse(systemErrorText(ERROR_INVALID_HANDLE));
    if (m_temporary.isEmpty()) {
        ::CloseHandle(handleOf(m_handle));
        m_handle = -1;
        return;
    }
    const auto fail = [this](DWORD error) {
        cancel();
        refuse(systemErrorText(int(error)));
    };
    if (!::FlushFileBuffers(handleOf(m_handle)))
        fail(::GetLastError());
    ::CloseHandle(handleOf(m_handle));
    m_handle = -1;
    if (!::MoveFileExW(wide(m_temporary).c_str(), wide(m_name).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail(::GetLastError());
    m_temporary.clear();
}

void UserFile::cancel() noexcept
{
    if (m_handle != -1)
        ::CloseHandle(handleOf(m_handle));
    m_handle = -1;
    if (!m_temporary.isEmpty())
        ::DeleteFileW(wide(m_temporary).c_str());
    m_temporary.clear();
}

namespace userfile
{
void openForReading(QFile &file)
{
    const Found found = resolve(file.fileName(), 0);
    if (!found.exists)
        refuse(systemErrorText(ERROR_FILE_NOT_FOUND));
    if (!found.isDisk || found.isFolder)
        refuse(QStringLiteral("it is not a regular file"));
    const HANDLE opened = ::CreateFileW(wide(found.name).c_str(), GENERIC_READ, ShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        refuse(systemErrorText(int(::GetLastError())));
    if (::GetFileType(opened) != FILE_TYPE_DISK) {
        ::CloseHandle(opened);
        refuse(QStringLiteral("it is not a regular file"));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(opened), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(opened);
        refuse(systemErrorText(ERROR_INVALID_HANDLE));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        refuse(file.errorString());
    }
}

QString folderRefusal(const QString &)
{
    return {};
}
} // namespace userfile

// Windows: a user's data and settings folders are theirs alone by their
// access lists, so another user's file cannot be planted there; what is
// still refused is a link or junction (a reparse point), what is no file,
// and a file with a second name (a hard link).
#include "OwnFile.h"

#include <QFileInfo>

#include "LongPath.h"

#include <windows.h>

namespace ownfile
{
QString refusal(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction())
        return QStringLiteral("it is a symbolic link");
    if (!info.exists())
        return {}; // nothing there: the program makes it itself
    if (!info.isFile())
        return QStringLiteral("it is not a regular file");
    const HANDLE file =
        ::CreateFileW(longpath::win32Name(path).c_str(), 0,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION about{};
    const bool known = ::GetFileInformationByHandle(file, &about);
    ::CloseHandle(file);
    if (known && about.nNumberOfLinks > 1)
        return QStringLiteral("it has other names (hard links)");
    return {};
}
} // namespace ownfile

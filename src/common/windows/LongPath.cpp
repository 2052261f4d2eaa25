/*
 * Turns a path into the form Win32 calls can take: native separators throughout, plus a prefix
 * when it is absolute and long.
 */
#include "LongPath.h"

#include <QDir>

#include <windows.h>

namespace longpath
{
namespace
{
// CreateDirectoryW's own limit, below CreateFileW's.
constexpr qsizetype ShortEnough = MAX_PATH - 12;

bool isUnc(const QString &native)
{
    return native.startsWith(QLatin1String("\\\\"));
}

bool isDriveAbsolute(const QString &native)
{
    return native.size() > 2 && native[0].isLetter() && native[1] == u':' && native[2] == u'\\';
}
} // namespace

QString win32Form(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    if (native.size() < ShortEnough || native.startsWith(QLatin1String("\\\\?\\")) ||
        native.startsWith(QLatin1String("\\\\.\\")) || !(isUnc(native) || isDriveAbsolute(native)))
        return native;
    const QString clean = QDir::toNativeSeparators(QDir::cleanPath(path));
    // mid(2) drops the leading backslashes: \\server\share\x becomes \\?\UNC\server\share\x.
    if (isUnc(clean))
        return QLatin1String("\\\\?\\UNC\\") + clean.mid(2);
    return QLatin1String("\\\\?\\") + clean;
}

std::wstring win32Name(const QString &path)
{
    return win32Form(path).toStdWString();
}
} // namespace longpath

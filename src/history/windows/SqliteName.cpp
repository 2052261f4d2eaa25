// Windows: SQLite's "win32" VFS cuts a full name at MAX_PATH * 4 bytes and
// refuses a store whose journal's name would not fit; its "win32-longpath"
// (in every Windows build of SQLite) differs only in taking names of up to
// 32767 characters. Neither adds the \\?\ form that CreateFileW needs
// beyond MAX_PATH: the name is given in it (LongPath.h), and SQLite keeps
// the form for the journals it names beside it.
#include "SqliteName.h"

#include "LongPath.h"

namespace sqlitename
{
QByteArray of(const QString &path)
{
    return longpath::win32Form(path).toUtf8();
}

const char *vfs()
{
    return "win32-longpath";
}
} // namespace sqlitename

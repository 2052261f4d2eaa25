// Linux: names are bytes, UTF-8 by Qt's rule; SQLite's unix VFS is the default.
#include "SqliteName.h"

namespace sqlitename
{
QByteArray of(const QString &path)
{
    return path.toUtf8();
}

const char *vfs()
{
    return nullptr;
}
} // namespace sqlitename

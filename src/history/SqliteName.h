#pragma once

#include <QByteArray>
#include <QString>

// How SQLite is given a file's name. SQLite takes names in UTF-8 on every
// system; QFile::encodeName gives Windows' ANSI code page instead, which
// turns a profile like C:\Users\Jürgen into a name of no such folder.
namespace sqlitename
{
// `path` in UTF-8, in the form the system takes at any length.
QByteArray of(const QString &path);
// The VFS that takes such names whole; nullptr for SQLite's own default.
const char *vfs();
} // namespace sqlitename

#pragma once

#include <QString>

// Files the program makes beside its data (the store, its lock, settings)
// sit in folders that other users may be able to write to: a link or a file
// planted there by someone else must never make the program empty, lock or
// overwrite a file that is not its own. Such a file is opened without
// following a link at its last component and used only when it is a
// regular file of the program's user with no other name (a hard link to
// another file would have one).
namespace ownfile
{

// Why the file at `path` is not the program's to use, or an empty string
// when it is, or when there is nothing there yet. "it is a symbolic link",
// "it is not a regular file", "it belongs to another user", "it has other
// names (hard links)".
QString refusal(const QString &path);

// Opens `path` for reading and writing, creating it with `mode` when it is
// missing; `created` tells which. Throws Exception carrying the reason
// alone (as refusal() words it, or the system's) for the caller to put in
// its own sentence. The result is the system's file descriptor, for the
// systems whose locks go by descriptor (Linux's store lock).
int openForWriting(const QString &path, int mode, bool &created);

} // namespace ownfile

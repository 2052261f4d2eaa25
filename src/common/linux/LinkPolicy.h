#pragma once

#include <QString>

#include <sys/stat.h>
#include <unistd.h>

// Whose symbolic links the program follows when it writes a file it was
// told to: the user's own and the system's (root's, as /dev/stdout is). A
// link planted by another user could lead to any file of this user's, or
// of root's when root runs the program. The logs, the exports, the saved
// console and pictures and the settings all go by this one rule.
namespace linkpolicy
{
inline bool mayFollow(const struct stat &link)
{
    return link.st_uid == ::geteuid() || link.st_uid == 0;
}

inline QString refusal()
{
    return QStringLiteral("it is a symbolic link of another user");
}
} // namespace linkpolicy

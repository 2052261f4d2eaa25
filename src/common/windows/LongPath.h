#pragma once

#include <QString>

#include <string>

// A path as the program's own Win32 calls take it. Beyond MAX_PATH a name
// is only taken whole in the \\?\ form (unless the process is long path
// aware and the system's long path setting is on): an absolute path that
// long, or nearly (CreateDirectoryW's limit is 12 characters less, and
// names are made beside it), is given in that form, cleaned as the system
// would have cleaned it, since the form turns that off. A shorter path, a
// relative one and a device name (\\.\COM4) stay as they are.
namespace longpath
{
QString win32Form(const QString &path);
// The same, for a W call's argument: std::wstring lives to the end of the
// statement it is made in.
std::wstring win32Name(const QString &path);
} // namespace longpath

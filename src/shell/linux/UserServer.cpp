// On Linux a local server is a socket file: in the user's own runtime folder
// where there is one, elsewhere (the shared temporary folder) its name holds
// the user id, and the file's owner says whose it is.
#include "UserServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace userserver
{
QString name(const QString &key)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder =
        !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
    return QStringLiteral("%1/vesk-monitor-%2-%3").arg(folder).arg(::getuid()).arg(key);
}

bool isOwn(const QString &name)
{
    // The name itself, never what a link there points to: a link planted to
    // another socket would otherwise turn a start away as if a window were open.
    struct stat status = {};
    if (::lstat(QFile::encodeName(name).constData(), &status) != 0)
        return false;
    return S_ISSOCK(status.st_mode) && status.st_uid == ::getuid();
}
} // namespace userserver

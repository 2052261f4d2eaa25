// Linux: a port is a device file, /dev/NAME for a bare name, and udev gives
// each USB serial device links in /dev/serial/by-id named after its maker,
// product and serial number.
#include "PortNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace portnames
{
namespace
{
const QString DeviceFolder = QStringLiteral("/dev/");
} // namespace

QString devicePath(const QString &port)
{
    return port.startsWith(u'/') ? port : DeviceFolder + port;
}

bool exists(const QString &port)
{
    return !port.isEmpty() && QFileInfo::exists(devicePath(port));
}

QString stableAliasFolder()
{
    return QStringLiteral("/dev/serial/by-id");
}

QStringList stableAliases(const QString &location, const QString &folder)
{
    QStringList names;
    const QString target = QFileInfo(location).canonicalFilePath();
    if (target.isEmpty())
        return names;
    for (const QFileInfo &link :
         QDir(folder).entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (link.isSymLink() && link.canonicalFilePath() == target)
            names.append(link.absoluteFilePath());
    }
    return names;
}

QString stablePath(const QString &port, const QString &folder)
{
    // A bare name is the system's device, as the port opens it.
    const QFileInfo given(port.contains(u'/') ? port : DeviceFolder + port);
    const QDir links(folder);
    if (given.absolutePath() == links.absolutePath())
        return given.absoluteFilePath();
    const QString target = given.canonicalFilePath();
    if (!target.isEmpty()) {
        for (const QFileInfo &link : links.entryInfoList(
                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            if (link.isSymLink() && link.canonicalFilePath() == target)
                return link.absoluteFilePath();
        }
    }
    return given.absoluteFilePath();
}

QString stableName(const QString &port, const QString &folder)
{
    return QFileInfo(stablePath(port, folder)).fileName();
}

QString distinctName(const QString &port, const QString &folder)
{
    // Not the file a link leads to: a link such as the simulator's keeps
    // its name while the pseudo-terminal behind it changes.
    // Within /dev the system names devices apart (by-id and by-path links
    // too), and earlier versions' names are kept there.
    const QString path = QDir::cleanPath(QFileInfo(devicePath(port)).absoluteFilePath());
    const QFileInfo file(path);
    if (path.startsWith(DeviceFolder) ||
        (!folder.isEmpty() && file.absolutePath() == QDir::cleanPath(QDir(folder).absolutePath())))
        return file.fileName();
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1);
    return file.fileName() + u'-' + QString::fromLatin1(hash.left(4).toHex());
}

QString deviceName(const QString &port)
{
    const QString path = devicePath(port);
    return path.startsWith(DeviceFolder) ? path.mid(DeviceFolder.size()) : path;
}

QString fileKey(const QString &port)
{
    return plainName(deviceName(port));
}
} // namespace portnames

#include "MqttDeviceId.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace mqttdeviceid
{
namespace
{
QByteArray plain(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    for (char &c : bytes) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            c = '_';
    }
    return bytes;
}
} // namespace

QString stableName(const QString &port, const QString &byIdFolder)
{
    // A bare name is the system's device, as the port opens it.
    const QFileInfo given(port.contains(u'/') ? port : QStringLiteral("/dev/") + port);
    const QDir links(byIdFolder);
    if (given.absolutePath() == links.absolutePath())
        return given.fileName();
    const QString target = given.canonicalFilePath();
    if (!target.isEmpty()) {
        // Sorted, so that a device with several links is always known by the same one.
        for (const QFileInfo &link : links.entryInfoList(
                 QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            if (link.isSymLink() && link.canonicalFilePath() == target)
                return link.fileName();
        }
    }
    return given.fileName();
}

QByteArray nodeId(const QString &prefix, const QString &stableName)
{
    // A file name holds no '/': prefix/name reads back one way only.
    const QByteArray exact = prefix.toUtf8() + '/' + stableName.toUtf8();
    const QByteArray hash =
        QCryptographicHash::hash(exact, QCryptographicHash::Sha1).left(4).toHex();
    return plain(prefix) + '_' + plain(stableName) + '_' + hash;
}
} // namespace mqttdeviceid

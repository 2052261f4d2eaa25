/*
 * Flattens the prefix and name to plain characters, which can make different inputs alike, and
 * appends a hash of the unflattened text to tell them apart.
 */
#include "MqttDeviceId.h"

#include <QCryptographicHash>

namespace mqttdeviceid
{
namespace
{
QByteArray plain(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Works on UTF-8 bytes, so a letter of two bytes, such as ä, becomes two underscores.
    for (char &c : bytes) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            c = '_';
    }
    return bytes;
}
} // namespace

QByteArray nodeId(const QString &prefix, const QString &stableName)
{
    // A file name holds no '/': prefix/name reads back one way only.
    const QByteArray exact = prefix.toUtf8() + '/' + stableName.toUtf8();
    const QByteArray hash =
        QCryptographicHash::hash(exact, QCryptographicHash::Sha1).left(4).toHex();
    return plain(prefix) + '_' + plain(stableName) + '_' + hash;
}
} // namespace mqttdeviceid

#include "MqttTarget.h"

#include "Exception.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace
{
// The PORT as typed, if any: QUrl takes 0 for a port, and calls one past
// 65535 no URL at all, which would not say what is wrong with it.
QString typedPort(const QString &text)
{
    static const QRegularExpression authority(
        QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://(?:[^/?#]*@)?(?:\\[[^\\]/?#@]*\\]|[^:/?#@]*):"
                       "([^/?#@]*)(?:[/?#]|$)"));
    return authority.match(text).captured(1);
}
} // namespace

MqttTarget MqttTarget::parse(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const auto refuse = [&](const QString &why) {
        return Exception(QStringLiteral("--mqtt %1: %2").arg(text, why));
    };
    if (url.isValid() && url.scheme() == QLatin1String("mqtts"))
        throw refuse(QStringLiteral("TLS (mqtts://) is not supported yet; use mqtt:// (a broker on "
                                    "this machine, or one reached through a tunnel)."));
    // Port 0 would reach no broker, and the system would tell it later as
    // a file not found.
    if (const QString port = typedPort(text); !port.isEmpty()) {
        bool number = false;
        const uint value = port.toUInt(&number);
        if (!number || value < 1 || value > 65535)
            throw refuse(QStringLiteral("the port must be a number from 1 to 65535."));
    }
    if (!url.isValid() || url.scheme() != QLatin1String("mqtt"))
        throw refuse(
            QStringLiteral("not an mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX] address."));
    if (url.host().isEmpty())
        throw refuse(QStringLiteral("no host."));
    if (url.hasQuery() || url.hasFragment())
        throw refuse(QStringLiteral("a query or fragment has no meaning here."));
    MqttTarget target;
    target.host = url.host();
    target.port = url.port(1883);
    target.user = url.userName();
    target.password = url.password();
    // Decoded whole: %23 is a #, %00 a NUL, to the broker as to this check.
    QString prefix = url.path(QUrl::FullyDecoded);
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    // What a broker drops or answers by disconnecting is refused here, where
    // it was typed: wildcards would make it a filter, not a name; a NUL is
    // never in a topic; a leading $ names the broker's own topics ($SYS).
    if (prefix.contains(QChar(0)))
        throw refuse(QStringLiteral("the prefix may not hold a NUL."));
    // It is in every topic and in the device's name: no payload or topic
    // carries a control code.
    if (std::any_of(prefix.cbegin(), prefix.cend(), [](QChar c) {
            return c < u'\x20' || (c >= u'\x7f' && c <= u'\x9f');
        }))
        throw refuse(QStringLiteral("the prefix may not hold control codes."));
    if (prefix.contains(u'+') || prefix.contains(u'#'))
        throw refuse(QStringLiteral("the prefix may not hold + or #."));
    if (prefix.startsWith(u'$'))
        throw refuse(QStringLiteral("the prefix may not start with $ (the broker's own topics)."));
    if (prefix.toUtf8().size() > MaxPrefixBytes)
        throw refuse(QStringLiteral("the prefix is longer than %1 bytes, so its topics would pass "
                                    "MQTT's limit of 65,535 bytes.")
                         .arg(MaxPrefixBytes));
    if (!prefix.isEmpty())
        target.prefix = prefix;
    return target;
}

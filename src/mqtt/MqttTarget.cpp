#include "MqttTarget.h"

#include "Exception.h"

#include <QUrl>

MqttTarget MqttTarget::parse(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const auto refuse = [&](const QString &why) {
        return Exception(QStringLiteral("--mqtt %1: %2").arg(text, why));
    };
    if (url.isValid() && url.scheme() == QLatin1String("mqtts"))
        throw refuse(QStringLiteral("TLS (mqtts://) is not supported yet; use mqtt:// (a broker on "
                                    "this machine, or one reached through a tunnel)."));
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

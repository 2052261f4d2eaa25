#include "MqttTarget.h"

#include "Exception.h"

#include <QUrl>

MqttTarget MqttTarget::parse(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const auto refuse = [&](const QString &why) {
        return Exception(QStringLiteral("--mqtt %1: %2").arg(text, why));
    };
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
    QString prefix = url.path();
    while (prefix.startsWith(u'/'))
        prefix.remove(0, 1);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    // A topic level of its own: wildcards would make it a filter, not a name.
    if (prefix.contains(u'+') || prefix.contains(u'#') || prefix.contains(QChar(0)))
        throw refuse(QStringLiteral("the prefix may not hold + or #."));
    if (!prefix.isEmpty())
        target.prefix = prefix;
    return target;
}

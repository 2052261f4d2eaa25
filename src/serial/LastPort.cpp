#include "LastPort.h"

#include "OwnFile.h"

#include <QSettings>

namespace lastport
{
namespace
{
QSettings settings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vesk-monitor"),
                     QStringLiteral("vesk-monitor"));
}
const QString Key = QStringLiteral("port/last");
} // namespace

QString load()
{
    return settings().value(Key).toString();
}

void save(const QString &port)
{
    QSettings stored = settings();
    // Saving replaces the file at the end of a link: where another user
    // planted one, the port is not remembered.
    if (stored.value(Key).toString() != port && ownfile::refusal(stored.fileName()).isEmpty())
        stored.setValue(Key, port);
}
} // namespace lastport

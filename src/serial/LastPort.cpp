#include "LastPort.h"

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
    if (stored.value(Key).toString() != port)
        stored.setValue(Key, port);
}
} // namespace lastport

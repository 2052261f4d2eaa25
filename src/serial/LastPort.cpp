/*
 * Keeps a single string, the port name, in the user's settings file. Each call opens that file
 * afresh, so nothing is cached, and a failure is rethrown as an Exception whose text names the
 * file.
 */
#include "LastPort.h"

#include "Exception.h"
#include "SettingsFile.h"

#include <QSettings>

namespace lastport
{
namespace
{
QString path()
{
    return SettingsFile::userPath(QStringLiteral("vesk-monitor"));
}
const QString Key = QStringLiteral("port/last");
} // namespace

QString load()
{
    const QString file = path();
    try {
        return SettingsFile(file).values().value(Key).toString();
    } catch (const Exception &error) {
        throw Exception(QStringLiteral("The remembered port cannot be read from %1: %2.")
                            .arg(file, error.message()));
    }
}

void save(const QString &port)
{
    const QString file = path();
    try {
        SettingsFile stored(file, SettingsFile::Use::Rewrite);
        // A port equal to the stored one returns before save(); with no stored value, an empty
        // port counts as equal.
        if (stored.values().value(Key).toString() == port)
            return;
        stored.values().setValue(Key, port);
        stored.save();
    } catch (const Exception &error) {
        throw Exception(QStringLiteral("The port could not be remembered in %1: %2.")
                            .arg(file, error.message()));
    }
}
} // namespace lastport

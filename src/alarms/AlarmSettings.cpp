#include "AlarmSettings.h"

#include "Exception.h"
#include "OwnFile.h"

#include <QSettings>

#include <cmath>

namespace alarmsettings
{
namespace
{
QString fieldName(int id)
{
    return QString::fromUtf16(boardfields::info(boardfields::FieldId(id)).name);
}

qint64 seconds(const QSettings &settings, const char *key, qint64 defaultMs)
{
    bool ok = false;
    const double value = settings.value(QLatin1String(key)).toDouble(&ok);
    // At least a tenth of a second, at most a week: a typo never makes a
    // rule fire at every reading or never.
    return ok && value >= 0.1 && value <= 7 * 24 * 3600 ? qint64(value * 1000) : defaultMs;
}
} // namespace

QString path()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vesk-monitor"),
                     QStringLiteral("alarms"))
        .fileName();
}

AlarmRules load(const QString &file)
{
    AlarmRules rules;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("rules"));
    rules.delayMs = seconds(settings, "delay", rules.delayMs);
    rules.clearMs = seconds(settings, "clear", rules.clearMs);
    rules.silentOn = settings.value(QStringLiteral("silent"), rules.silentOn).toBool();
    rules.silentMs = seconds(settings, "silentAfter", rules.silentMs);
    rules.lostOn = settings.value(QStringLiteral("lost"), rules.lostOn).toBool();
    settings.endGroup();
    for (int id = 0; id < boardfields::Count; ++id) {
        AlarmRules::BandRule &band = rules.bands[std::size_t(id)];
        if (!boardfields::info(boardfields::FieldId(id)).band)
            continue; // only banded readings have a rule
        settings.beginGroup(fieldName(id));
        band.on = settings.value(QStringLiteral("on"), band.on).toBool();
        bool lowOk = false, highOk = false;
        const double low = settings.value(QStringLiteral("low")).toDouble(&lowOk);
        const double high = settings.value(QStringLiteral("high")).toDouble(&highOk);
        if (lowOk && highOk && std::isfinite(low) && std::isfinite(high) && low < high)
            band.band = {low, high};
        settings.endGroup();
    }
    return rules;
}

void save(const AlarmRules &rules, const QString &file)
{
    // Saving replaces the file at the end of a link: one planted by another
    // user would have this program overwrite a file of their choosing.
    if (const QString refused = ownfile::refusal(file); !refused.isEmpty())
        throw Exception(
            QStringLiteral("The alarm rules could not be saved to %1: %2.").arg(file, refused));
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("rules"));
    settings.setValue(QStringLiteral("delay"), double(rules.delayMs) / 1000);
    settings.setValue(QStringLiteral("clear"), double(rules.clearMs) / 1000);
    settings.setValue(QStringLiteral("silent"), rules.silentOn);
    settings.setValue(QStringLiteral("silentAfter"), double(rules.silentMs) / 1000);
    settings.setValue(QStringLiteral("lost"), rules.lostOn);
    settings.endGroup();
    for (int id = 0; id < boardfields::Count; ++id) {
        if (!boardfields::info(boardfields::FieldId(id)).band)
            continue;
        const AlarmRules::BandRule &band = rules.bands[std::size_t(id)];
        settings.beginGroup(fieldName(id));
        settings.setValue(QStringLiteral("on"), band.on);
        settings.setValue(QStringLiteral("low"), band.band.low);
        settings.setValue(QStringLiteral("high"), band.band.high);
        settings.endGroup();
    }
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("The alarm rules could not be saved to %1.").arg(file));
}
} // namespace alarmsettings

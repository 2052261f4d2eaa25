/*
 * Reads and writes the alarm rules as an INI file through SettingsFile, one group for the common
 * rules and one for each banded board field. Loading starts from the defaults in AlarmRules and
 * replaces a value only when the stored one is usable, so a damaged entry costs just itself. Times
 * are seconds in the file and milliseconds in memory. Both directions must use the same keys and
 * groups, and failures of the file leave as Exception with its path in the message.
 */
#include "AlarmSettings.h"

#include "Exception.h"
#include "SettingsFile.h"

#include <QSettings>

#include <cmath>
#include <memory>

namespace alarmsettings
{
namespace
{
// The group name is the field's own name and not its number, so stored rules survive a renumbering
// of the fields.
QString fieldName(int id)
{
    return QString::fromUtf16(boardfields::info(boardfields::FieldId(id)).name);
}

// Text that is no number, a missing key, and NaN (which fails both comparisons) all give
// defaultMs. So "1.5" becomes 1500, while "0.05" is refused and leaves the default.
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
    return SettingsFile::userPath(QStringLiteral("alarms"));
}

AlarmRules load(const QString &file)
{
    // Already holds every default; each read below passes the current value as its fallback.
    AlarmRules rules;
    std::unique_ptr<SettingsFile> stored;
    try {
        stored = std::make_unique<SettingsFile>(file);
    } catch (const Exception &error) {
        throw Exception(QStringLiteral("The alarm rules cannot be read from %1: %2.")
                            .arg(file, error.message()));
    }
    QSettings &settings = stored->values();
    // Each beginGroup needs its endGroup, or the next group would be nested inside this one.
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
    // Opening and saving can both fail; this gives the two the same message.
    const auto refused = [&](const QString &reason) {
        return Exception(
            QStringLiteral("The alarm rules could not be saved to %1: %2.").arg(file, reason));
    };
    std::unique_ptr<SettingsFile> stored;
    try {
        stored = std::make_unique<SettingsFile>(file, SettingsFile::Use::Rewrite);
    } catch (const Exception &error) {
        throw refused(error.message());
    }
    QSettings &settings = stored->values();
    settings.beginGroup(QStringLiteral("rules"));
    // Divided as a double so that fractions survive: 1500 ms is stored as 1.5, which seconds()
    // turns back into 1500.
    settings.setValue(QStringLiteral("delay"), double(rules.delayMs) / 1000);
    settings.setValue(QStringLiteral("clear"), double(rules.clearMs) / 1000);
    settings.setValue(QStringLiteral("silent"), rules.silentOn);
    settings.setValue(QStringLiteral("silentAfter"), double(rules.silentMs) / 1000);
    settings.setValue(QStringLiteral("lost"), rules.lostOn);
    settings.endGroup();
    for (int id = 0; id < boardfields::Count; ++id) {
        if (!boardfields::info(boardfields::FieldId(id)).band)
            continue;
        // A rule that is switched off is written with its band too, so the user's edges are still
        // there when it is switched on again.
        const AlarmRules::BandRule &band = rules.bands[std::size_t(id)];
        settings.beginGroup(fieldName(id));
        settings.setValue(QStringLiteral("on"), band.on);
        settings.setValue(QStringLiteral("low"), band.band.low);
        settings.setValue(QStringLiteral("high"), band.band.high);
        settings.endGroup();
    }
    try {
        stored->save();
    } catch (const Exception &error) {
        throw refused(error.message());
    }
}
} // namespace alarmsettings

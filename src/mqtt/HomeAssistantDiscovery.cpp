/*
 * Builds the MQTT discovery messages from which Home Assistant creates the cabinet's entities.
 * configs makes a JSON config for the device's connection, then for the board's fields by their
 * kind, then for the alarms, all through one local add that fills in the shared keys, the
 * availability and the topics. Nothing is sent here: the caller gets each topic and payload, with
 * the topic under the legacy node id where one applies.
 */
#include "HomeAssistantDiscovery.h"

#include "AlarmText.h"
#include "AlarmTracker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace boardfields;

namespace
{
QJsonObject availableWhen(const QByteArray &topic, const char *available,
                          const char *notAvailable)
{
    return {{"topic", QString::fromUtf8(topic)},
            {"payload_available", available},
            {"payload_not_available", notAvailable}};
}

// Short, under the device's name: "LEVEL1 temperature", not "VESK ttyACM0
// LEVEL1 Temperature"; a title that names its row already ("Main board
// temperature" in MAIN, "Harvesting" in HARVESTING) stands alone.
QString entityName(FieldId id)
{
    const QString title = QString::fromUtf16(info(id).title);
    const int row = rowOf(QStringView(info(id).name));
    // A field outside the rows has a negative index, which must not reach rows().
    if (row < 0)
        return title;
    const QString rowTitle = QString::fromUtf16(rows()[std::size_t(row)].title);
    // Only the first word of the row's title is compared, without regard to case.
    if (title.startsWith(rowTitle.section(u' ', 0, 0), Qt::CaseInsensitive))
        return title;
    return rowTitle + u' ' + title.toLower();
}

QString alarmName(int rule)
{
    // Rules below Count are field ids. Those from Count on belong to no field, so they take their
    // title from the alarm texts.
    return rule < Count ? entityName(FieldId(rule)) + QStringLiteral(" alarm")
                        : alarmtext::title(rule);
}
} // namespace

HomeAssistantDiscovery::HomeAssistantDiscovery(const Device &device, const MqttTopics &topics)
    : m_device(device), m_topics(topics)
{
}

QList<HomeAssistantDiscovery::Config> HomeAssistantDiscovery::configs() const
{
    const QString nodeId = QString::fromUtf8(m_device.nodeId);
    // The same block goes into each config; Home Assistant groups entities into one device by its
    // identifiers.
    const QJsonObject device{{"identifiers", QJsonArray{nodeId}},
                             {"name", m_device.name},
                             {"manufacturer", "Brenmark"},
                             {"model", "VESK climate cabinet"},
                             {"sw_version", VESK_VERSION}};
    const QJsonObject monitorRuns =
        availableWhen(m_topics.status(), MqttTopics::Online, MqttTopics::Offline);
    const QJsonObject deviceReports =
        availableWhen(m_topics.connection(), MqttTopics::Connected, MqttTopics::Disconnected);
    enum class Shown { WhileMonitorRuns, WhileDeviceReports };
    QList<Config> configs;
    // fields is taken by value, so add can put the shared keys in without touching the caller's
    // object.
    const auto add = [&](const char *component, const QString &object, const QString &name,
                         const QByteArray &stateTopic, Shown shown, bool earlier,
                         QJsonObject fields) {
        fields.insert("name", name);
        // Home Assistant knows an entity by this id: a changed node id or object name makes a new
        // entity instead of renaming the old one.
        fields.insert("unique_id", nodeId + u'_' + object);
        fields.insert("state_topic", QString::fromUtf8(stateTopic));
        if (shown == Shown::WhileMonitorRuns) {
            fields.insert("availability", QJsonArray{monitorRuns});
        } else {
            fields.insert("availability", QJsonArray{monitorRuns, deviceReports});
            // Both topics must say available; without "all" the latest message on either would
            // decide.
            fields.insert("availability_mode", "all");
        }
        fields.insert("device", device);
        const QByteArray path = QByteArray(component) + '/';
        // A topic reads homeassistant/sensor/NODE/OBJECT/config. The last member is the same path
        // under the legacy node id, or empty for an entity that is not marked earlier.
        configs.push_back(
            {"homeassistant/" + path + m_device.nodeId + '/' + object.toUtf8() + "/config",
             QJsonDocument(fields).toJson(QJsonDocument::Compact),
             earlier ? "homeassistant/" + path + m_device.legacyNodeId + '/' + object.toUtf8() +
                           "/config"
                     : QByteArray()});
    };
    const QJsonValue diagnostic("diagnostic");

    // Tied to the monitor alone: if it also needed the device's connection, it would turn
    // unavailable at the moment it should show disconnected.
    add("binary_sensor", QStringLiteral("Connection"), QStringLiteral("Connection"),
        m_topics.connection(), Shown::WhileMonitorRuns, false,
        {{"device_class", "connectivity"},
         {"payload_on", MqttTopics::Connected},
         {"payload_off", MqttTopics::Disconnected},
         {"entity_category", diagnostic}});
    for (int id = 0; id < Count; ++id) {
        const FieldInfo &field = info(FieldId(id));
        const QString object = QString::fromUtf16(field.name);
        const QString name = entityName(FieldId(id));
        const QByteArray topic = m_topics.field(FieldId(id));
        switch (field.kind) {
        case Kind::Reading: {
            const QString unit = QString::fromUtf16(field.unit);
            // Any unit but % is announced as a temperature, so a reading of another quantity needs
            // its own case here.
            QJsonObject fields{{"device_class", unit == u"%" ? "humidity" : "temperature"},
                               {"unit_of_measurement", unit},
                               {"state_class", "measurement"}};
            if (id == MainTemperature) // the controller's own, not the cabinet's climate
                fields.insert("entity_category", diagnostic);
            add("sensor", object, name, topic, Shown::WhileDeviceReports, true, fields);
            break;
        }
        case Kind::Mark:
            add("binary_sensor", object, name, topic, Shown::WhileDeviceReports, true,
                {{"device_class", "running"},
                 {"payload_on", "ON"},
                 {"payload_off", "OFF"}});
            break;
        case Kind::Text:
            // A duration needs a number, so the state comes from the field's seconds topic, not
            // from the topic that the other kinds use.
            add("sensor", object, name, m_topics.seconds(FieldId(id)), Shown::WhileDeviceReports,
                true,
                {{"device_class", "duration"},
                 {"unit_of_measurement", "s"},
                 {"state_class", "measurement"}});
            break;
        }
    }
    for (int rule = 0; rule < AlarmRules::Count; ++rule) {
        // The range test comes first, as info() takes field ids only and rules from Count on have
        // none.
        if (rule < Count && !info(FieldId(rule)).band)
            continue; // only banded readings have an alarm
        const QString name = alarmtext::name(rule);
        QJsonObject fields{{"device_class", "problem"},
                           {"payload_on", MqttTopics::Raised},
                           {"payload_off", MqttTopics::Cleared}};
        if (rule >= Count) // silent, lost: the link, not the climate
            fields.insert("entity_category", diagnostic);
        // The prefix keeps an alarm's unique_id apart from that of a field with the same name.
        // Alarms stay available while the device is disconnected, so one about the link itself can
        // still be seen.
        add("binary_sensor", QStringLiteral("Alarm") + name, alarmName(rule),
            m_topics.alarm(name), Shown::WhileMonitorRuns, true, fields);
    }
    return configs;
}

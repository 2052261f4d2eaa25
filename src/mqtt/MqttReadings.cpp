#include "MqttReadings.h"

#include "AlarmText.h"
#include "AlarmTracker.h"
#include "ReadingCsv.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace
{
QByteArray topicBase(const QString &prefix, const QByteArray &device)
{
    return prefix.toUtf8() + '/' + device + '/';
}
} // namespace

MqttReadings::MqttReadings(MqttPublisher &publisher, const QString &prefix, const QString &port)
    : m_publisher(publisher), m_device(deviceName(port)), m_base(topicBase(prefix, m_device))
{
    for (int id = 0; id < boardfields::Count; ++id)
        m_topics[std::size_t(id)] =
            m_base + QString::fromUtf16(boardfields::info(boardfields::FieldId(id)).name).toUtf8();
}

QByteArray MqttReadings::deviceName(const QString &port)
{
    QByteArray name = QFileInfo(port).fileName().toUtf8();
    for (char &c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!plain)
            c = '_';
    }
    return name.isEmpty() ? QByteArray("vesk") : name;
}

std::unique_ptr<MqttPublisher>
MqttReadings::publisherFor(const MqttTarget &target, const QString &port, MqttPublisher::Tell tell)
{
    const QByteArray device = deviceName(port);
    return std::make_unique<MqttPublisher>(
        target,
        "vesk-monitor-" + device + '-' + QByteArray::number(QCoreApplication::applicationPid()),
        MqttPublisher::Will{topicBase(target.prefix, device) + "status", "offline"},
        std::move(tell));
}

void MqttReadings::readingWritten(boardfields::FieldId field, double value)
{
    m_publisher.publish(m_topics[field], ReadingCsv::readingText(value));
}

void MqttReadings::markWritten(boardfields::FieldId field, bool on)
{
    m_publisher.publish(m_topics[field], on ? QByteArray("ON") : QByteArray("OFF"));
}

void MqttReadings::textWritten(boardfields::FieldId field, QStringView text)
{
    m_publisher.publish(m_topics[field], text.toUtf8());
}

void MqttReadings::alarm(const QString &name, bool raised)
{
    m_publisher.publish(m_base + "alarm/" + name.toUtf8(),
                        raised ? QByteArray("raised") : QByteArray("cleared"));
}

void MqttReadings::status(bool online)
{
    if (std::exchange(m_status, int(online)) == int(online))
        return; // told on every delivery: only a change goes out
    m_publisher.publish(statusTopic(), online ? QByteArray("online") : QByteArray("offline"));
}

void MqttReadings::announce()
{
    const QByteArray id = "vesk_" + m_device;
    const QJsonObject device{{"identifiers", QJsonArray{QString::fromUtf8(id)}},
                             {"name", QStringLiteral("VESK %1").arg(QString::fromUtf8(m_device))},
                             {"manufacturer", "Brenmark"},
                             {"model", "VESK climate cabinet"}};
    const auto config = [&](const QByteArray &component, const QString &object,
                            const QString &title, const QByteArray &stateTopic,
                            QJsonObject fields) {
        fields.insert("name", title);
        fields.insert("unique_id", QString::fromUtf8(id) + u'_' + object);
        fields.insert("state_topic", QString::fromUtf8(stateTopic));
        fields.insert("availability_topic", QString::fromUtf8(statusTopic()));
        fields.insert("payload_available", "online");
        fields.insert("payload_not_available", "offline");
        fields.insert("device", device);
        m_publisher.publish("homeassistant/" + component + '/' + id + '/' + object.toUtf8() +
                                "/config",
                            QJsonDocument(fields).toJson(QJsonDocument::Compact));
    };
    for (int id = 0; id < boardfields::Count; ++id) {
        const boardfields::FieldInfo &field = boardfields::info(boardfields::FieldId(id));
        const QString name = QString::fromUtf16(field.name);
        const QString title = alarmtext::title(id);
        const QByteArray &topic = m_topics[std::size_t(id)];
        switch (field.kind) {
        case boardfields::Kind::Reading: {
            const QString unit = QString::fromUtf16(field.unit);
            config("sensor", name, title, topic,
                   {{"device_class", unit == u"%" ? "humidity" : "temperature"},
                    {"unit_of_measurement", unit},
                    {"state_class", "measurement"}});
            break;
        }
        case boardfields::Kind::Mark:
            config("binary_sensor", name, title, topic,
                   {{"device_class", "running"}, {"payload_on", "ON"}, {"payload_off", "OFF"}});
            break;
        case boardfields::Kind::Text:
            config("sensor", name, title, topic, {{"icon", "mdi:timer-outline"}});
            break;
        }
    }
    for (int rule = 0; rule < AlarmRules::Count; ++rule) {
        if (rule < boardfields::Count && !boardfields::info(boardfields::FieldId(rule)).band)
            continue; // only banded readings have an alarm
        const QString name = alarmtext::name(rule);
        config("binary_sensor", QStringLiteral("Alarm") + name,
               QStringLiteral("Alarm: %1").arg(alarmtext::title(rule)),
               m_base + "alarm/" + name.toUtf8(),
               {{"device_class", "problem"}, {"payload_on", "raised"}, {"payload_off", "cleared"}});
    }
}

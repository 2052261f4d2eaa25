/*
 * Turns what is read from the device into topics and payloads for MqttPublisher. The field topics
 * are built once, in the constructor, so a written value only looks its topic up. The connection
 * is worked out from two inputs, deviceConnected() and the silence alarm, and normally goes out
 * only when the result changes. announce() sends the configs and states regardless of what was
 * sent before, and end() closes with the monitor offline.
 */
#include "MqttReadings.h"

#include "AlarmText.h"
#include "DisplayText.h"
#include "HeaterRunTime.h"
#include "HomeAssistantDiscovery.h"
#include "ReadingCsv.h"

#include <QCoreApplication>

// m_topicsOf is built from m_device, so m_device must stay declared before it in the class.
MqttReadings::MqttReadings(MqttPublisher &publisher, const QString &prefix, const QString &port,
                           const QString &aliasFolder)
    : m_publisher(publisher), m_prefix(prefix), m_device(deviceName(port, aliasFolder)),
      m_stableName(portnames::distinctName(portnames::stablePath(port, aliasFolder), aliasFolder)),
      m_topicsOf(prefix, m_device)
{
    for (int id = 0; id < boardfields::Count; ++id)
        m_topics[std::size_t(id)] = m_topicsOf.field(boardfields::FieldId(id));
}

// Replacing every other byte, '/', '+' and '#' included, keeps the name a single topic level: "my
// port" becomes "my_port".
QByteArray MqttReadings::deviceName(const QString &port, const QString &aliasFolder)
{
    QByteArray name = portnames::distinctName(port, aliasFolder).toUtf8();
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
    // A broker drops the older of two connections with one client id; the process id keeps two
    // monitors on one machine apart. The will goes to the status topic, so it replaces the
    // retained "online".
    return std::make_unique<MqttPublisher>(
        target,
        "vesk-monitor-" + device + '-' + QByteArray::number(QCoreApplication::applicationPid()),
        MqttPublisher::Will{MqttTopics(target.prefix, device).status(), MqttTopics::Offline},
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
    // Whatever bytes the device sent: a dashboard gets UTF-8 without a
    // control code (C1 included), escaped as the window and journal show them.
    m_publisher.publish(m_topics[field], displaytext::escaped(text).toUtf8());
    const std::optional<qint64> seconds = heaterRunSeconds(text);
    // "None" is Home Assistant's unknown: better than an older run shown as this one.
    m_publisher.publish(m_topicsOf.seconds(field),
                        seconds ? QByteArray::number(*seconds) : QByteArray("None"));
}

void MqttReadings::alarm(const QString &name, bool raised)
{
    m_publisher.publish(m_topicsOf.alarm(name), raised ? MqttTopics::Raised : MqttTopics::Cleared);
    // This alarm also counts against the connection: raised while the device is connected, it
    // sends "disconnected", and cleared, "connected" again.
    if (name == alarmtext::name(AlarmRules::Silent)) {
        m_silent = raised;
        publishConnection(false);
    }
}

void MqttReadings::deviceConnected(bool connected)
{
    m_connected = connected;
    publishConnection(false);
}

void MqttReadings::publishConnection(bool always)
{
    const bool connected = m_connected && !m_silent;
    // m_published starts at -1, which equals neither state, so the first call always sends. The
    // exchange stands first so that a forced send is recorded too.
    if (std::exchange(m_published, int(connected)) == int(connected) && !always)
        return; // told on every delivery: only a change goes out
    m_publisher.publish(m_topicsOf.connection(),
                        connected ? MqttTopics::Connected : MqttTopics::Disconnected);
}

void MqttReadings::end()
{
    m_connected = false;
    publishConnection(false);
    m_publisher.publish(m_topicsOf.status(), MqttTopics::Offline);
}

void MqttReadings::announce(const std::bitset<AlarmRules::Count> &raised)
{
    QString name = QStringLiteral("VESK ") + QString::fromUtf8(m_device);
    // With the prefix "home", ttyACM0 is shown as "VESK ttyACM0 (home)"; with the default prefix,
    // as "VESK ttyACM0".
    if (m_prefix != MqttTarget().prefix) // another broker's cabinets may share the port's name
        name += QStringLiteral(" (%1)").arg(m_prefix);
    const HomeAssistantDiscovery discovery({mqttdeviceid::nodeId(m_prefix, m_stableName),
                                            displaytext::escaped(name), "vesk_" + m_device},
                                           m_topicsOf);
    // An empty retained payload makes the broker delete the message it holds for that topic, which
    // is how a legacy config is removed.
    for (const HomeAssistantDiscovery::Config &config : discovery.configs()) {
        m_publisher.publish(config.topic, config.payload);
        // An earlier version's config of the same entity would stay a device of its own.
        if (!config.legacyTopic.isEmpty())
            m_publisher.publish(config.legacyTopic, QByteArray());
    }
    m_publisher.publish(m_topicsOf.status(), MqttTopics::Online);
    // Set before publishConnection(), which would otherwise work from the silence of an earlier
    // call.
    m_silent = raised[AlarmRules::Silent];
    publishConnection(true);
    for (int rule = 0; rule < AlarmRules::Count; ++rule) {
        // Rules numbered below boardfields::Count stand for the field of that number and are
        // skipped when it has no band; the rules after them are all published.
        if (rule < boardfields::Count && !boardfields::info(boardfields::FieldId(rule)).band)
            continue;
        m_publisher.publish(m_topicsOf.alarm(alarmtext::name(rule)),
                            raised[std::size_t(rule)] ? MqttTopics::Raised : MqttTopics::Cleared);
    }
}

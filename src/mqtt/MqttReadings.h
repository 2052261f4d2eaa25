#pragma once

#include "AlarmTracker.h"
#include "MqttDeviceId.h"
#include "MqttPublisher.h"
#include "MqttTopics.h"
#include "PortNames.h"
#include "ReadingListener.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <bitset>
#include <memory>

// The monitor's readings on an MQTT broker, for dashboards and home
// automation: every changed value to PREFIX/DEVICE/FIELD (the field as in
// the reading log, the value as there; a heater's last run also in seconds
// under FIELD/seconds), each alarm to PREFIX/DEVICE/alarm/NAME (raised or
// cleared), the monitor's liveness to PREFIX/DEVICE/status (online or
// offline) and the device's to PREFIX/DEVICE/connection (connected or
// disconnected). announce() puts Home Assistant's discovery configs under
// homeassistant/..., so a cabinet appears there with all its sensors.
class MqttReadings : public ReadingListener
{
public:
    // `aliasFolder`: where the system names devices lastingly (a test's own).
    MqttReadings(MqttPublisher &publisher, const QString &prefix, const QString &port,
                 const QString &aliasFolder = portnames::stableAliasFolder());

    // The port's name as a topic level: the device file's own name (ttyACM0),
    // or the stable alias's own name when the port is given by one; for a
    // port elsewhere the name and a hash of its path (portnames::distinctName),
    // so two of one name keep their topics apart; never a wildcard or a '/'.
    static QByteArray deviceName(const QString &port,
                                 const QString &aliasFolder = portnames::stableAliasFolder());
    // A publisher for the device on the port: a client id of its own, and a
    // will that tells the monitor offline.
    static std::unique_ptr<MqttPublisher>
    publisherFor(const MqttTarget &target, const QString &port, MqttPublisher::Tell tell);

    // The discovery configs, the monitor online, the device's connection
    // and every alarm's state, raised only where `raised` says so: nothing
    // Home Assistant shows is unknown or left over from an earlier run. The
    // publisher sends all of it again at every reconnection.
    void announce(const std::bitset<AlarmRules::Count> &raised = {});
    // The port open and the device there (told on every delivery); while
    // DeviceSilent is raised the device counts as disconnected all the same.
    void deviceConnected(bool connected);
    void alarm(const QString &name, bool raised);
    // A clean end: offline, as the will would have said.
    void end();

    void beginWrites(qint64) override {}
    void readingWritten(boardfields::FieldId field, double value) override;
    void markWritten(boardfields::FieldId field, bool on) override;
    void textWritten(boardfields::FieldId field, QStringView text) override;
    void endWrites() override {}

    QByteArray statusTopic() const { return m_topicsOf.status(); }
    const QByteArray &device() const { return m_device; }

private:
    void publishConnection(bool always);

    MqttPublisher &m_publisher;
    QString m_prefix;
    QByteArray m_device;
    QString m_stableName; // what Home Assistant knows the device by (distinct)
    MqttTopics m_topicsOf;
    std::array<QByteArray, boardfields::Count> m_topics;
    bool m_connected = false;
    bool m_silent = false;
    int m_published = -1; // the connection as last published: 0 disconnected, 1 connected
};

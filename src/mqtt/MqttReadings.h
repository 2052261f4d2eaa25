#pragma once

#include "MqttPublisher.h"
#include "ReadingListener.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>

// The monitor's readings on an MQTT broker, for dashboards and home
// automation: every changed value to PREFIX/DEVICE/FIELD (the field as in
// the reading log, the value as there), each alarm to
// PREFIX/DEVICE/alarm/NAME (raised or cleared), and PREFIX/DEVICE/status
// (online or offline). announce() puts Home Assistant's discovery configs
// under homeassistant/..., so a cabinet appears there with all its sensors.
class MqttReadings : public ReadingListener
{
public:
    MqttReadings(MqttPublisher &publisher, const QString &prefix, const QString &port);

    // The port's name as a topic level: ttyACM0 for /dev/ttyACM0, the link's
    // own name for a /dev/serial/by-id/... path; never a wildcard or a '/'.
    static QByteArray deviceName(const QString &port);
    // A publisher for the device on the port: a client id of its own, and a
    // will that tells the device offline.
    static std::unique_ptr<MqttPublisher>
    publisherFor(const MqttTarget &target, const QString &port, MqttPublisher::Tell tell);

    void announce();
    void status(bool online);
    void alarm(const QString &name, bool raised);

    void beginWrites(qint64) override {}
    void readingWritten(boardfields::FieldId field, double value) override;
    void markWritten(boardfields::FieldId field, bool on) override;
    void textWritten(boardfields::FieldId field, QStringView text) override;
    void endWrites() override {}

    QByteArray statusTopic() const { return m_base + "status"; }
    const QByteArray &device() const { return m_device; }

private:
    MqttPublisher &m_publisher;
    QByteArray m_device;
    QByteArray m_base; // PREFIX/DEVICE/
    std::array<QByteArray, boardfields::Count> m_topics;
    int m_status = -1; // as last published: 0 offline, 1 online
};

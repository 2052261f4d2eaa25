#pragma once

#include "MqttTopics.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Home Assistant's discovery configs for one cabinet: a device with a
// sensor per reading, a binary sensor per fan, heater, harvesting and alarm,
// a duration per heater's last run and the device's connectivity. Alarms
// and the connectivity are available while the monitor runs; readings only
// while the device is connected too, so a lost or silent device's values are
// not shown as current.
class HomeAssistantDiscovery
{
public:
    struct Device {
        QByteArray nodeId;
        QString name;            // as Home Assistant shows it, before each entity's
        QByteArray legacyNodeId; // where earlier versions put their configs
    };
    struct Config {
        QByteArray topic;
        QByteArray payload;
        QByteArray legacyTopic; // empty for entities earlier versions did not have
    };

    HomeAssistantDiscovery(const Device &device, const MqttTopics &topics);
    QList<Config> configs() const;

private:
    Device m_device;
    MqttTopics m_topics;
};

#pragma once

#include "AlarmText.h"
#include "MqttReadings.h"
#include "ReadingsForwarder.h"

// Every changed value and every raise and clear on the broker, as the device
// the session publishes now (none without a broker, another for another
// device).
class MqttReadingsSink final : public ReadingsForwarder<MqttReadings>
{
public:
    using ReadingsForwarder::ReadingsForwarder;

    void alarmChanged(const AlarmEvent &event, const AlarmRules &) override
    {
        if (m_output)
            m_output->alarm(alarmtext::name(event.rule), event.state == AlarmEvent::State::Raised);
    }
};

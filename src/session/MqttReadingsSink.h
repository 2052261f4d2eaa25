#pragma once

#include "AlarmText.h"
#include "MqttReadings.h"
#include "SessionSink.h"

#include <memory>

// Every changed value and every raise and clear on the broker, as the device
// the session publishes now (none without a broker, another for another
// device).
class MqttReadingsSink final : public SessionSink
{
public:
    explicit MqttReadingsSink(const std::unique_ptr<MqttReadings> &readings) : m_readings(readings)
    {
    }

    void beginWrites(qint64 msecsSinceEpoch) override
    {
        if (m_readings)
            m_readings->beginWrites(msecsSinceEpoch);
    }
    void readingWritten(boardfields::FieldId field, double value) override
    {
        if (m_readings)
            m_readings->readingWritten(field, value);
    }
    void markWritten(boardfields::FieldId field, bool on) override
    {
        if (m_readings)
            m_readings->markWritten(field, on);
    }
    void textWritten(boardfields::FieldId field, QStringView text) override
    {
        if (m_readings)
            m_readings->textWritten(field, text);
    }
    void endWrites() override
    {
        if (m_readings)
            m_readings->endWrites();
    }

    void alarmChanged(const AlarmEvent &event, const AlarmRules &) override
    {
        if (m_readings)
            m_readings->alarm(alarmtext::name(event.rule),
                              event.state == AlarmEvent::State::Raised);
    }

private:
    const std::unique_ptr<MqttReadings> &m_readings;
};

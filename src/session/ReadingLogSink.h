#pragma once

#include "AlarmText.h"
#include "ReadingLog.h"
#include "ReadingsForwarder.h"

// A row for every changed value and every raise and clear, into the reading
// log the session holds now (none until one is opened, a new one when it is
// opened again).
class ReadingLogSink final : public ReadingsForwarder<ReadingLog>
{
public:
    using ReadingsForwarder::ReadingsForwarder;

    void alarmChanged(const AlarmEvent &event, const AlarmRules &) override
    {
        if (m_output)
            m_output->alarm(event.at, alarmtext::name(event.rule).toLatin1(),
                            event.state == AlarmEvent::State::Raised);
    }
};

#pragma once

#include "AlarmSpans.h"
#include "SessionSink.h"

// The spans the trends shade: from each reading's raise to its clear (the
// device's own rules have no reading to shade).
class AlarmSpansSink final : public SessionSink
{
public:
    explicit AlarmSpansSink(AlarmSpans &spans) : m_spans(spans) {}

    void alarmChanged(const AlarmEvent &event, const AlarmRules &) override
    {
        if (event.rule >= boardfields::Count)
            return;
        const auto field = boardfields::FieldId(event.rule);
        if (event.state == AlarmEvent::State::Raised)
            m_spans.raised(field, event.at);
        else
            m_spans.cleared(field, event.at);
    }

private:
    AlarmSpans &m_spans;
};

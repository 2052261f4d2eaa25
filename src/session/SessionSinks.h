#pragma once

#include "SessionSink.h"

#include <memory>
#include <vector>

// The session's outputs, each event handed to them in the order they were
// added. The order is part of what the session promises: the trends' span of
// an alarm comes before the reading log's row and the broker's topic, and
// the user's command hears of it last.
class SessionSinks final : public SessionSink
{
public:
    void add(std::unique_ptr<SessionSink> sink) { m_sinks.push_back(std::move(sink)); }

    void beginWrites(qint64 msecsSinceEpoch) override
    {
        for (const auto &sink : m_sinks)
            sink->beginWrites(msecsSinceEpoch);
    }
    void readingWritten(boardfields::FieldId field, double value) override
    {
        for (const auto &sink : m_sinks)
            sink->readingWritten(field, value);
    }
    void markWritten(boardfields::FieldId field, bool on) override
    {
        for (const auto &sink : m_sinks)
            sink->markWritten(field, on);
    }
    void textWritten(boardfields::FieldId field, QStringView text) override
    {
        for (const auto &sink : m_sinks)
            sink->textWritten(field, text);
    }
    void endWrites() override
    {
        for (const auto &sink : m_sinks)
            sink->endWrites();
    }

    void numberStored(boardfields::FieldId field, qint64 time, double value) override
    {
        for (const auto &sink : m_sinks)
            sink->numberStored(field, time, value);
    }
    void textStored(boardfields::FieldId field, qint64 time, QStringView text) override
    {
        for (const auto &sink : m_sinks)
            sink->textStored(field, time, text);
    }
    void ended(boardfields::FieldId field, qint64 time) override
    {
        for (const auto &sink : m_sinks)
            sink->ended(field, time);
    }
    void batchDone() override
    {
        for (const auto &sink : m_sinks)
            sink->batchDone();
    }

    void alarmChanged(const AlarmEvent &event, const AlarmRules &rules) override
    {
        for (const auto &sink : m_sinks)
            sink->alarmChanged(event, rules);
    }

private:
    std::vector<std::unique_ptr<SessionSink>> m_sinks;
};

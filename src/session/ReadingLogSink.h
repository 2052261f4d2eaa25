#pragma once

#include "AlarmText.h"
#include "ReadingLog.h"
#include "SessionSink.h"

#include <memory>

// A row for every changed value and every raise and clear, into the reading
// log the session holds now (none until one is opened, a new one when it is
// opened again).
class ReadingLogSink final : public SessionSink
{
public:
    explicit ReadingLogSink(const std::unique_ptr<ReadingLog> &log) : m_log(log) {}

    void beginWrites(qint64 msecsSinceEpoch) override
    {
        if (m_log)
            m_log->beginWrites(msecsSinceEpoch);
    }
    void readingWritten(boardfields::FieldId field, double value) override
    {
        if (m_log)
            m_log->readingWritten(field, value);
    }
    void markWritten(boardfields::FieldId field, bool on) override
    {
        if (m_log)
            m_log->markWritten(field, on);
    }
    void textWritten(boardfields::FieldId field, QStringView text) override
    {
        if (m_log)
            m_log->textWritten(field, text);
    }
    void endWrites() override
    {
        if (m_log)
            m_log->endWrites();
    }

    void alarmChanged(const AlarmEvent &event, const AlarmRules &) override
    {
        if (m_log)
            m_log->alarm(event.at, alarmtext::name(event.rule).toLatin1(),
                         event.state == AlarmEvent::State::Raised);
    }

private:
    const std::unique_ptr<ReadingLog> &m_log;
};

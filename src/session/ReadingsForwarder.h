#pragma once

#include "SessionSink.h"

#include <memory>

// The readings part of a sink whose output comes and goes with the session's
// state: every changed value goes to the output the session holds now, and
// nowhere while it holds none.
template <class Output> class ReadingsForwarder : public SessionSink
{
public:
    explicit ReadingsForwarder(const std::unique_ptr<Output> &output) : m_output(output) {}

    void beginWrites(qint64 msecsSinceEpoch) override
    {
        if (m_output)
            m_output->beginWrites(msecsSinceEpoch);
    }
    void readingWritten(boardfields::FieldId field, double value) override
    {
        if (m_output)
            m_output->readingWritten(field, value);
    }
    void markWritten(boardfields::FieldId field, bool on) override
    {
        if (m_output)
            m_output->markWritten(field, on);
    }
    void textWritten(boardfields::FieldId field, QStringView text) override
    {
        if (m_output)
            m_output->textWritten(field, text);
    }
    void endWrites() override
    {
        if (m_output)
            m_output->endWrites();
    }

protected:
    const std::unique_ptr<Output> &m_output;
};

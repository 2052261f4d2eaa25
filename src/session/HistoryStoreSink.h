#pragma once

#include "HistoryStore.h"
#include "SessionSink.h"

#include <memory>

// What the history keeps, into the store the session holds now: none until
// the port first opens, another for another device, and one another monitor
// kept only once it lets go.
class HistoryStoreSink final : public SessionSink
{
public:
    explicit HistoryStoreSink(const std::unique_ptr<HistoryStore> &store) : m_store(store) {}

    void numberStored(boardfields::FieldId field, qint64 time, double value) override
    {
        if (m_store)
            m_store->numberStored(field, time, value);
    }
    void textStored(boardfields::FieldId field, qint64 time, QStringView text) override
    {
        if (m_store)
            m_store->textStored(field, time, text);
    }
    void ended(boardfields::FieldId field, qint64 time) override
    {
        if (m_store)
            m_store->ended(field, time);
    }
    void batchDone() override
    {
        if (m_store)
            m_store->batchDone();
    }

private:
    const std::unique_ptr<HistoryStore> &m_store;
};

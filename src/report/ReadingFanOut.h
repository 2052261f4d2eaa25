/*
 * Passes each listener call straight on to the registered listeners, on the caller's thread. The
 * pointers are not owned, so a listener must be removed before it is destroyed. The list must not
 * change from inside a callback, because the loops walk it directly.
 */
#pragma once

#include "ReadingListener.h"

#include <algorithm>
#include <vector>

// Hands what the parser writes to several listeners (the history, the
// alarms), in the order they were added.
class ReadingFanOut : public ReadingListener
{
public:
    void add(ReadingListener *listener)
    {
        // Null and duplicates are ignored, so the loops below need no null check and no listener
        // gets the same value twice.
        if (listener &&
            std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            m_listeners.push_back(listener);
    }
    // Removing a listener that was not added changes nothing.
    void remove(ReadingListener *listener) { std::erase(m_listeners, listener); }
    bool isEmpty() const { return m_listeners.empty(); }

    void beginWrites(qint64 msecsSinceEpoch) override
    {
        for (ReadingListener *listener : m_listeners)
            listener->beginWrites(msecsSinceEpoch);
    }
    void readingWritten(boardfields::FieldId field, double value) override
    {
        for (ReadingListener *listener : m_listeners)
            listener->readingWritten(field, value);
    }
    void markWritten(boardfields::FieldId field, bool on) override
    {
        for (ReadingListener *listener : m_listeners)
            listener->markWritten(field, on);
    }
    void textWritten(boardfields::FieldId field, QStringView text) override
    {
        for (ReadingListener *listener : m_listeners)
            listener->textWritten(field, text);
    }
    void endWrites() override
    {
        for (ReadingListener *listener : m_listeners)
            listener->endWrites();
    }

private:
    std::vector<ReadingListener *> m_listeners;
};

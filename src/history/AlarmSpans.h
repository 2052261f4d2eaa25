#pragma once

#include "BoardFields.h"

#include <QtGlobal>

#include <array>
#include <deque>
#include <limits>

// When each reading's alarm was raised, up to when it cleared, for the trends
// to shade. The newest spans of each field are kept; older ones give way.
class AlarmSpans
{
public:
    static constexpr qint64 Open = std::numeric_limits<qint64>::max(); // still raised
    static constexpr std::size_t Kept = 1024;                          // per field

    struct Span {
        qint64 from;
        qint64 to;
    };

    void raised(boardfields::FieldId field, qint64 at)
    {
        std::deque<Span> &spans = m_spans[field];
        if (!spans.empty() && spans.back().to == Open)
            return;
        if (spans.size() == Kept)
            spans.pop_front();
        spans.push_back({at, Open});
    }
    void cleared(boardfields::FieldId field, qint64 at)
    {
        std::deque<Span> &spans = m_spans[field];
        if (!spans.empty() && spans.back().to == Open)
            spans.back().to = std::max(at, spans.back().from);
    }
    const std::deque<Span> &of(boardfields::FieldId field) const { return m_spans[field]; }

private:
    std::array<std::deque<Span>, boardfields::Count> m_spans;
};

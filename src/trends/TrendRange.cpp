/*
 * Works out the shown stretch from a span, a length and a right edge. While following, visible()
 * derives the edge from the `now` passed in; zoom() and pan() start from that result and store
 * theirs through fix(), which decides whether to go on following.
 */
#include "TrendRange.h"

#include <algorithm>
#include <cmath>

namespace
{
qint64 lengthOf(TrendRange::Span span)
{
    switch (span) {
    case TrendRange::Span::TenMinutes:
        return 600'000;
    case TrendRange::Span::Hour:
        return 3600'000;
    case TrendRange::Span::Day:
        return 24 * 3600'000LL;
    case TrendRange::Span::Week:
    case TrendRange::Span::All:
        return 7 * 24 * 3600'000LL;
    }
    return 3600'000;
}
} // namespace

TrendRange::Span TrendRange::fitting(qint64 first, qint64 now)
{
    if (first == 0)
        return Span::TenMinutes;
    for (Span span : {Span::TenMinutes, Span::Hour, Span::Day, Span::Week}) {
        if (now - first <= lengthOf(span))
            return span;
    }
    return Span::All;
}

void TrendRange::show(Span span)
{
    m_span = span;
    m_following = true;
    m_zoomed = false;
    m_length = lengthOf(span);
}

TrendRange::Visible TrendRange::visible(qint64 first, qint64 now) const
{
    if (!m_following)
        return {m_to - m_length, m_to};
    // The length stored for All is unused until a zoom or pan replaces it.
    if (m_span == Span::All && !m_zoomed) {
        const qint64 length = std::clamp(now - first, ShortestMs, LongestMs);
        return {now - length, now};
    }
    return {now - m_length, now};
}

void TrendRange::zoom(double factor, qint64 anchor, qint64 first, qint64 now)
{
    const Visible shown = visible(first, now);
    const qint64 length = std::clamp(qint64(std::llround(double(shown.to - shown.from) * factor)),
                                     ShortestMs, LongestMs);
    // The anchor keeps its share of the width: zooming 0 to 100000 by 0.5 around 25000 gives 12500
    // to 62500.
    const double anchorShare = double(anchor - shown.from) / double(shown.to - shown.from);
    const qint64 from = anchor - qint64(std::llround(anchorShare * double(length)));
    m_zoomed = true;
    fix({from, from + length}, now);
}

void TrendRange::pan(qint64 deltaMs, qint64 first, qint64 now)
{
    const Visible shown = visible(first, now);
    // Without this, All would spring back to the whole history on following again.
    m_zoomed = m_zoomed || m_span == Span::All;
    fix({shown.from + deltaMs, shown.to + deltaMs}, now);
}

void TrendRange::fix(Visible range, qint64 now)
{
    m_length = range.to - range.from;
    // Reaching "now" (or past it) follows again.
    m_following = range.to >= now;
    // Only the edge is pulled back to now; the length stays.
    m_to = m_following ? now : range.to;
}

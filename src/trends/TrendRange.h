#pragma once

#include <QtGlobal>

// The stretch of time a trends window shows. It either follows the newest
// data (its right edge is "now") or stays where the user zoomed or dragged
// it; zooming or dragging back up to "now" follows again.
class TrendRange
{
public:
    enum class Span { Hour, Day, Week, All, TenMinutes }; // the last has no button

    static constexpr qint64 ShortestMs = 10'000;
    static constexpr qint64 LongestMs = 400LL * 24 * 3600 * 1000;

    struct Visible {
        qint64 from;
        qint64 to;
    };

    explicit TrendRange(Span span = Span::Hour) { show(span); }

    // The shortest span that holds first..now (ten minutes when nothing is
    // known, first 0), the whole history when a week does not.
    static Span fitting(qint64 first, qint64 now);

    void show(Span span); // the newest stretch of that length, followed
    Span span() const { return m_span; }
    bool isFollowing() const { return m_following; }
    // Zoomed or dragged away from the span's own length since show().
    bool isZoomed() const { return m_zoomed; }

    // What to show, given the oldest and the newest time there is.
    Visible visible(qint64 first, qint64 now) const;

    // Zooms by `factor` (below 1: in) keeping `anchor` where it is on screen.
    void zoom(double factor, qint64 anchor, qint64 first, qint64 now);
    // Moves the range by `deltaMs` (negative: into the past).
    void pan(qint64 deltaMs, qint64 first, qint64 now);

private:
    void fix(Visible range, qint64 now);

    Span m_span = Span::Hour;
    bool m_following = true;
    qint64 m_length = 3600'000; // of a fixed range, or of a followed one but All
    qint64 m_to = 0;            // of a fixed range
    bool m_zoomed = false;      // All then keeps the length the user chose
};

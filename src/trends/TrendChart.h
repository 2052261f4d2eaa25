#pragma once

#include "TrendFrame.h"
#include "TrendRange.h"

#include <QWidget>

#include <functional>

class ReadingHistory;

// Draws one board row's trends: a pane per unit with its band shaded and its
// readings as lines, on/off strips below, a time axis. The wheel zooms around
// the cursor, dragging pans, and the time under the cursor is marked.
// Each paint builds its frame from the history: one column per pixel, so the
// cost depends on the width, not on how much time is shown.
class TrendChart : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>;

    TrendChart(const ReadingHistory &history, int row, QWidget *parent = nullptr);

    TrendRange &range() { return m_range; }
    TrendRange::Visible visibleRange() const;
    // What the last paint drew (for a reader of the picture, and for tests).
    const TrendFrame &lastFrame() const { return m_frame; }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    qint64 now() const;
    QRect plotArea() const;
    QSize sizeHint() const override;

signals:
    void cursorMoved(qint64 time); // -1 when the cursor left the chart
    void rangeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    qint64 timeAt(int x) const;
    struct TimeTick {
        int x;
        QString label;
    };
    std::vector<TimeTick> timeTicks(const QRect &plot) const;
    void paintPane(class QPainter &painter, const TrendPane &pane, const QRect &area,
                   const std::vector<TimeTick> &ticks) const;
    void paintLegend(QPainter &painter, const TrendPane &pane, const QRect &row) const;
    void paintStrip(QPainter &painter, const TrendStrip &strip, const QRect &area) const;
    void paintTimeAxis(QPainter &painter, const QRect &plot,
                       const std::vector<TimeTick> &ticks) const;

    const ReadingHistory &m_history;
    int m_row;
    TrendRange m_range;
    TrendFrame m_frame;
    Clock m_clock;
    int m_leftMargin = 56;
    int m_cursorX = -1;
    int m_dragX = -1;
};

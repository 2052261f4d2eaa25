/*
 * Draws one row's history as line panes and on/off strips over a shared time axis, and lets the
 * mouse zoom and pan it. Each paint asks m_range for the visible times, rebuilds m_frame for the
 * plot's width and draws from it, column c at pixel c. The mouse handlers change only m_range, the
 * drag position and the cursor, then leave the drawing to the next paint. Between paints m_frame
 * still serves plotArea and sizeHint, which read its panes and strips. Times are milliseconds
 * since the epoch.
 */
#include "TrendChart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <array>
#include <cmath>

namespace
{
constexpr int LeastLeftMargin = 56;
constexpr int RightMargin = 10;
constexpr int TopMargin = 4;
constexpr int AxisHeight = 20;
const QColor BandColor(0xdd, 0xf4, 0xdd);
const QColor GridColor(0xe4, 0xe4, 0xe4);
const QColor AlarmColor(0xff, 0x00, 0x00, 0x38);
const QColor OnColor(0x32, 0xcd, 0x32);
const QColor OffColor(0xc8, 0xc8, 0xc8);

// Chosen by title text: a reading whose title is changed in boardfields falls through to the last
// colour.
QColor lineColor(boardfields::FieldId field)
{
    const std::u16string_view title = boardfields::info(field).title;
    if (title == u"Heater temperature")
        return QColor(0x9c, 0x36, 0xb5);
    if (title == u"Humidity")
        return QColor(0x19, 0x71, 0xc2);
    return QColor(0xe0, 0x4a, 0x10);
}

// A step between grid lines that gives some 4 to 10 of them.
double valueStep(double span)
{
    // The span must be above zero for the logarithm. A span of 40 gives raw 8 and power 1; 1, 2
    // and 5 are too small, so the step is 10.
    const double raw = span / 5;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double nice : {1.0, 2.0, 5.0, 10.0}) {
        if (nice * power >= raw)
            return nice * power;
    }
    return 10 * power;
}

constexpr qint64 Second = 1000, Minute = 60 * Second, Hour = 60 * Minute, Day = 24 * Hour;
// Must stay in ascending order: timeTicks takes the first step whose labels fit, and the last one
// when none does.
constexpr std::array<qint64, 22> TimeSteps = {
    Second,     2 * Second, 5 * Second,  10 * Second, 30 * Second, Minute,
    2 * Minute, 5 * Minute, 15 * Minute, 30 * Minute, Hour,        3 * Hour,
    6 * Hour,   12 * Hour,  Day,         2 * Day,     7 * Day,     14 * Day,
    30 * Day,   91 * Day,   182 * Day,   365 * Day};
constexpr int PanesHeight = 372; // what a level's two panes want, with their strips
} // namespace

TrendChart::TrendChart(const ReadingHistory &history, int row, QWidget *parent)
    : QWidget(parent), m_history(history), m_row(row),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // Without tracking, moves arrive only while a button is held, and the cursor line would not
    // follow the pointer.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The layout without data has to come first: the margin, the size policy and sizeHint below
    // all read it.
    m_frame = trends::layout(row);
    // Room on the left for the longest strip title.
    m_leftMargin = LeastLeftMargin;
    for (const TrendStrip &strip : m_frame.strips)
        m_leftMargin = std::max(m_leftMargin, fontMetrics().horizontalAdvance(QString::fromUtf16(
                                                  boardfields::info(strip.field).title)) +
                                                  10);
    if (m_frame.panes.empty()) {
        // Strips alone: as tall as they are, never with room above them.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumSize(360, sizeHint().height());
    } else {
        setMinimumSize(360, 200);
    }
}

QSize TrendChart::sizeHint() const
{
    // With panes the height is 4 + 20 + 372 = 396.
    return QSize(738, TopMargin + AxisHeight +
                          (m_frame.panes.empty() ? trends::stripsHeight(m_frame) : PanesHeight));
}

qint64 TrendChart::now() const
{
    // Should the clock read earlier than the last stored reading, that reading's time wins, so the
    // range still reaches the newest data.
    return std::max(m_clock(), m_history.lastTime());
}

TrendRange::Visible TrendChart::visibleRange() const
{
    // A first time of 0 is taken as an empty history, which then begins and ends now.
    const qint64 first = m_history.firstTime();
    return m_range.visible(first ? first : now(), now());
}

QRect TrendChart::plotArea() const
{
    const int plotHeight =
        m_frame.panes.empty() ? trends::stripsHeight(m_frame) : height() - TopMargin - AxisHeight;
    // At least one pixel each way, since timeAt and the drag divide by the width.
    return QRect(m_leftMargin, TopMargin, std::max(width() - m_leftMargin - RightMargin, 1),
                 std::max(plotHeight, 1));
}

qint64 TrendChart::timeAt(int x) const
{
    const QRect plot = plotArea();
    const TrendRange::Visible shown = visibleRange();
    // With the plot's left at 56 and a width of 672, x = 392 gives 336 / 672 = 0.5, the middle of
    // the shown time. Nothing is clamped: an x outside the plot gives a time outside the range.
    const double share = double(x - plot.left()) / plot.width();
    return shown.from + qint64(std::llround(share * double(shown.to - shown.from)));
}

void TrendChart::paintEvent(QPaintEvent *)
{
    const QRect plot = plotArea();
    const TrendRange::Visible shown = visibleRange();
    m_frame = TrendFrame::build(m_history, m_row, shown.from, shown.to, plot.width());
    // Queued, so the repaint is asked for once this one is over; it repeats until a frame comes
    // back whole.
    if (!m_frame.whole) // the next frame reads more of the stored blocks
        QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    // Only after the build, because the ticks are worked out from the new frame's from and to.
    const std::vector<TimeTick> ticks = timeTicks(plot);

    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const trends::Placement placement = trends::place(m_frame, plot);
    for (std::size_t p = 0; p < m_frame.panes.size(); ++p) {
        paintLegend(painter, m_frame.panes[p], placement.legends[p]);
        paintPane(painter, m_frame.panes[p], placement.panes[p], ticks);
    }
    for (std::size_t s = 0; s < m_frame.strips.size(); ++s)
        paintStrip(painter, m_frame.strips[s], placement.strips[s]);
    paintTimeAxis(painter, plot, ticks);
    // A cursor at -1 is left of any plot, so no line is drawn.
    if (m_cursorX >= plot.left() && m_cursorX <= plot.right()) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawLine(m_cursorX, plot.top(), m_cursorX, plot.bottom());
    }
}

void TrendChart::paintPane(QPainter &painter, const TrendPane &pane, const QRect &area,
                           const std::vector<TimeTick> &ticks) const
{
    // Screen y grows downwards, hence the subtraction from the bottom. For a pane from 0 to 50,
    // 200 pixels high with its bottom at 199, the value 25 lands at 99. The pane's high must
    // differ from its low.
    const auto yOf = [&](double value) {
        return area.bottom() - (value - pane.low) / (pane.high - pane.low) * area.height();
    };
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    if (pane.band) {
        // The band may reach beyond the pane's scale, so both edges are cut to the pane.
        const double top = std::max(yOf(pane.band->high), double(area.top()));
        const double bottom = std::min(yOf(pane.band->low), double(area.bottom()));
        painter.fillRect(QRectF(area.left() + 1, top, area.width() - 2, bottom - top), BandColor);
    }
    // Alarms: the whole height of the pane while one of its readings' was raised.
    for (const TrendLine &line : pane.lines) {
        // First and last are both included: columns 10 to 12 give a width of 3. The colour is
        // translucent, so the band shows through, and alarms of two readings at once look darker.
        for (const TrendLine::Columns &alarm : line.alarms)
            painter.fillRect(QRect(area.left() + alarm.first, area.top() + 1,
                                   alarm.last - alarm.first + 1, area.height() - 2),
                             AlarmColor);
    }
    // Grid and value labels.
    const double step = valueStep(pane.high - pane.low);
    painter.setFont(font());
    // Starts at the first multiple of the step inside the pane: from 18 to 58 with a step of 10
    // the lines are 20, 30, 40 and 50.
    for (double v = std::ceil(pane.low / step) * step; v <= pane.high; v += step) {
        const int y = int(std::lround(yOf(v)));
        painter.setPen(GridColor);
        painter.drawLine(area.left() + 1, y, area.right() - 1, y);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, y - 8, m_leftMargin - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QLocale().toString(v, 'g', 6));
    }
    painter.setPen(GridColor); // the time grid, under the readings
    for (const TimeTick &tick : ticks)
        painter.drawLine(tick.x, area.top() + 1, tick.x, area.bottom() - 1);

    // Each reading: per column a stroke over what it held, joined to the
    // column before so the trace reads as one line.
    for (const TrendLine &line : pane.lines) {
        QVector<QLineF> strokes;
        strokes.reserve(qsizetype(line.columns.size()));
        const PlotColumn *previous = nullptr;
        for (std::size_t c = 0; c < line.columns.size(); ++c) {
            const PlotColumn &column = line.columns[c];
            if (!column.known) {
                // Forgetting the column before leaves a gap in the trace where nothing is known,
                // instead of a line across it.
                previous = nullptr;
                continue;
            }
            double low = column.low, high = column.high;
            // After a column of 20 to 21, one of 24 to 25 is drawn from 21 to 25, which closes the
            // jump.
            if (previous && column.low > previous->high)
                low = previous->high; // a step up from the column before
            if (previous && column.high < previous->low)
                high = previous->low; // a step down
            const double x = area.left() + double(c) + 0.5;
            // A constant value would give a stroke of no length, so it is made one pixel tall.
            strokes.append(QLineF(x, yOf(low), x, yOf(high) - (low == high ? 1 : 0)));
            // Points at the column as stored, not at the stretched low and high, so one join does
            // not carry over into the next.
            previous = &column;
        }
        painter.setPen(QPen(lineColor(line.field), 1));
        painter.drawLines(strokes);
    }
}

// Above its pane, never over the readings: the unit, then each reading's
// colour, name and share of the shown time in its band.
void TrendChart::paintLegend(QPainter &painter, const TrendPane &pane, const QRect &row) const
{
    painter.setPen(Qt::black);
    painter.drawText(QRect(4, row.top(), m_leftMargin - 8, row.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, pane.unit);
    int x = row.left() + 2;
    for (const TrendLine &line : pane.lines) {
        QString legend = QString::fromUtf16(boardfields::info(line.field).title);
        const QString share = trends::bandShareText(line.band);
        if (pane.band && !share.isEmpty())
            legend += QStringLiteral(" (") + share + u')';
        const int textWidth = painter.fontMetrics().horizontalAdvance(legend);
        painter.fillRect(QRect(x, row.center().y() - 1, 10, 3), lineColor(line.field));
        painter.drawText(QRect(x + 14, row.top(), textWidth + 4, row.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, legend);
        // The text starts 14 after the colour mark, so 28 leaves another 14 before the next
        // reading.
        x += textWidth + 28;
    }
}

void TrendChart::paintStrip(QPainter &painter, const TrendStrip &strip, const QRect &area) const
{
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, area.top(), m_leftMargin - 4, area.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromUtf16(boardfields::info(strip.field).title));
    painter.fillRect(area, QColor(0xf6, 0xf6, 0xf6));
    for (std::size_t c = 0; c < strip.columns.size(); ++c) {
        const PlotColumn &column = strip.columns[c];
        if (!column.known)
            continue;
        const int x = area.left() + int(c);
        // Compared with 0.5, halfway between off and on. In a strip 16 high, on fills all 16
        // pixels, a mixed column the lower 8, and off a 3 pixel line in the middle; an unknown
        // column keeps the background.
        if (column.low > 0.5) // on throughout
            painter.fillRect(QRect(x, area.top(), 1, area.height()), OnColor);
        else if (column.high > 0.5) // on and off within the column
            painter.fillRect(QRect(x, area.top() + area.height() / 2, 1, area.height() / 2),
                             OnColor);
        else
            painter.fillRect(QRect(x, area.top() + area.height() / 2 - 1, 1, 3), OffColor);
    }
}

std::vector<TrendChart::TimeTick> TrendChart::timeTicks(const QRect &plot) const
{
    const qint64 length = m_frame.to - m_frame.from;
    // The widest label a step may need, and room between labels.
    const auto formatFor = [](qint64 step) {
        if (step < Minute)
            return QStringLiteral("HH:mm:ss");
        if (step < Day)
            return QStringLiteral("HH:mm"); // a midnight tick names its day
        if (step < 30 * Day)
            return QStringLiteral("ddd d MMM");
        return QStringLiteral("d MMM yyyy");
    };
    // Day, hour, minute and second all have two digits here, so labels are measured close to their
    // widest.
    const QDateTime sample(QDate(2026, 12, 30), QTime(23, 59, 58));
    qint64 step = TimeSteps.back();
    for (qint64 candidate : TimeSteps) {
        // Steps from a minute up to 30 days are measured with the day format, because a midnight
        // tick may show a day among the times.
        const QString widest = QLocale().toString(
            sample, candidate < Minute || candidate >= 30 * Day ? formatFor(candidate)
                                                                : QStringLiteral("ddd d MMM"));
        const int needed = fontMetrics().horizontalAdvance(widest) + 16;
        // For 24 hours over 672 pixels and 70 pixels needed, one hour gives 28 and three hours
        // give 84, so the step is three hours.
        if (double(candidate) / double(length) * plot.width() >= needed) {
            step = candidate;
            break;
        }
    }
    const QDateTime firstTick = QDateTime::fromMSecsSinceEpoch(m_frame.from);
    // Ticks on round local times: whole seconds, minutes, hours, days.
    const qint64 offset = qint64(firstTick.offsetFromUtc()) * 1000;
    const QString format = formatFor(step);
    std::vector<TimeTick> ticks;
    // Rounds in local time, then goes back to UTC. With an offset of 2 hours and a step of 3, a
    // start at 05:00 UTC is 07:00 local; the next round time is 09:00 local, 07:00 UTC. A start
    // that is itself round gets no tick.
    for (qint64 tick = ((m_frame.from + offset) / step + 1) * step - offset; tick < m_frame.to;
         tick += step) {
        const int x =
            plot.left() + int(double(tick - m_frame.from) / double(length) * plot.width());
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(tick);
        const bool midnight = step >= Hour && step < Day && time.time() == QTime(0, 0);
        ticks.push_back(
            {x, QLocale().toString(time, midnight ? QStringLiteral("ddd d MMM") : format)});
    }
    return ticks;
}

void TrendChart::paintTimeAxis(QPainter &painter, const QRect &plot,
                               const std::vector<TimeTick> &ticks) const
{
    painter.setPen(Qt::black);
    for (const TimeTick &tick : ticks) {
        // Centred under its tick, but never cut by the chart's edges.
        const int textWidth = painter.fontMetrics().horizontalAdvance(tick.label);
        // In a chart 738 wide, a label of 60 under x = 725 would start at 695 and is moved to 678.
        // The inner max keeps the upper limit from falling below 0, which std::clamp does not
        // allow.
        const int left = std::clamp(tick.x - textWidth / 2, 0, std::max(width() - textWidth, 0));
        painter.drawText(QRect(left, plot.bottom() + 3, textWidth, AxisHeight - 4), Qt::AlignLeft,
                         tick.label);
    }
}

void TrendChart::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 for one notch of a common wheel; finer devices send less and give fractions.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    const qint64 first = m_history.firstTime();
    // Two notches up give a factor of 0.64, one down gives 1.25. The time under the pointer goes
    // along with it.
    m_range.zoom(std::pow(0.8, notches), timeAt(int(event->position().x())), first ? first : now(),
                 now());
    update();
    emit rangeChanged();
}

void TrendChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragX = int(event->position().x());
        setCursor(Qt::ClosedHandCursor);
    }
}

void TrendChart::mouseMoveEvent(QMouseEvent *event)
{
    const int x = int(event->position().x());
    if (m_dragX >= 0 && x != m_dragX) {
        const TrendRange::Visible shown = visibleRange();
        const double msPerPixel = double(shown.to - shown.from) / plotArea().width();
        const qint64 first = m_history.firstTime();
        // Dragging right gives a negative shift, towards earlier times. With 24 hours over 672
        // pixels, 10 pixels are about 1,285,714 ms.
        m_range.pan(-qint64(std::llround((x - m_dragX) * msPerPixel)), first ? first : now(),
                    now());
        // Each move pans only by the distance since the last one.
        m_dragX = x;
        emit rangeChanged();
    }
    m_cursorX = x;
    update();
    // Sent after the pan, so the time is read from the new range; -1 tells that the pointer is
    // outside the plot.
    emit cursorMoved(plotArea().contains(event->position().toPoint()) ? timeAt(x) : -1);
}

void TrendChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Ends the drag: later moves shift only the cursor line.
        m_dragX = -1;
        unsetCursor();
    }
}

void TrendChart::leaveEvent(QEvent *)
{
    m_cursorX = -1;
    update();
    emit cursorMoved(-1);
}

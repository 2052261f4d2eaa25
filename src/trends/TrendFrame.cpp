/*
 * Turns one board row's history into column data and then into rectangles and text, without a
 * widget. layout() sorts the row's fields into panes and strips, TrendFrame::build() fills that
 * skeleton from the history, and place() cuts a plot area into rectangles whose vectors run
 * parallel to the frame's. Nothing is kept between calls, and the history is reached through a
 * const reference.
 */
#include "TrendFrame.h"

#include "NumberConversion.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace trends
{

// `row` is used as an index unchecked, so it must be a valid board row. Panes stand in the order
// in which their unit first appears among the fields; Text fields get neither pane nor strip.
TrendFrame layout(int row)
{
    TrendFrame frame;
    for (boardfields::FieldId field : boardfields::rows()[std::size_t(row)].fields) {
        const boardfields::FieldInfo &info = boardfields::info(field);
        if (info.kind == boardfields::Kind::Mark) {
            frame.strips.push_back({field, {}});
            continue;
        }
        if (info.kind != boardfields::Kind::Reading)
            continue;
        const QString unit = QString::fromUtf16(info.unit);
        auto pane = std::find_if(frame.panes.begin(), frame.panes.end(),
                                 [&](const TrendPane &p) { return p.unit == unit; });
        // insert() may move the vector's storage, so `pane` has to be taken from its result.
        if (pane == frame.panes.end())
            pane = frame.panes.insert(frame.panes.end(), TrendPane{unit, nullptr, 0, 1, {}});
        // The first banded reading of a unit sets the pane's band; a later one with another band
        // leaves it as it is.
        if (!pane->band)
            pane->band = info.band;
        pane->lines.push_back({field, {}, {}, {}});
    }
    return frame;
}

// With a plot 400 high, two panes and three strips, each pane gets (400 - 48 - 22 * 2) / 2 = 154,
// and the strips start at 352 below the top. The division rounds down, so a few pixels may stay
// free at the bottom.
Placement place(const TrendFrame &frame, const QRect &plot)
{
    Placement placement;
    const int panes = int(frame.panes.size());
    const int paneHeight =
        panes ? (plot.height() - stripsHeight(frame) - (PaneGap + LegendHeight) * panes) / panes
              : 0;
    int y = plot.top();
    for (int p = 0; p < panes; ++p) {
        placement.legends.emplace_back(plot.left(), y, plot.width(), LegendHeight);
        y += LegendHeight;
        placement.panes.emplace_back(plot.left(), y, plot.width(), paneHeight);
        y += paneHeight + PaneGap;
    }
    for (std::size_t s = 0; s < frame.strips.size(); ++s) {
        placement.strips.emplace_back(plot.left(), y, plot.width(), StripHeight - 2);
        y += StripHeight;
    }
    return placement;
}

QString bandShareText(const BandTime &band)
{
    const auto share = band.share();
    if (!share)
        return {};
    // Never rounded up to all or down to none when it was not.
    double percent = std::round(*share * 100);
    // The milliseconds decide, not the rounded figure: a share of 0.996 rounds to 100 but shows 99
    // while any held time was out of band, and 0.004 shows 1.
    if (percent == 100 && band.inBandMs < band.heldMs)
        percent = 99;
    if (percent == 0 && band.inBandMs > 0)
        percent = 1;
    return QStringLiteral("in band %1 %").arg(percent);
}

// Each field is looked up separately at `time`, and one without a value then shows "-". The date
// follows the default locale, while the readings use the separator passed in.
QString readout(const ReadingHistory &history, int row, qint64 time, QChar decimalSeparator)
{
    QString text = QLocale().toString(QDateTime::fromMSecsSinceEpoch(time),
                                      QStringLiteral("ddd d MMM yyyy HH:mm:ss"));
    for (boardfields::FieldId field : boardfields::rows()[std::size_t(row)].fields) {
        const boardfields::FieldInfo &info = boardfields::info(field);
        const auto held = history.series(field).valueAt(time);
        text += QStringLiteral("   ") + QString::fromUtf16(info.title) + u' ';
        if (!held) {
            text += u'-';
            continue;
        }
        switch (info.kind) {
        case boardfields::Kind::Reading:
            text += conversion::formatReading(held->value, NumberFormat{decimalSeparator}) + u' ' +
                    QString::fromUtf16(info.unit);
            break;
        case boardfields::Kind::Mark:
            text += held->value != 0 ? QStringLiteral("ON") : QStringLiteral("OFF");
            break;
        case boardfields::Kind::Text:
            text += held->text;
            break;
        }
    }
    return text;
}

} // namespace trends

namespace
{
// The columns that touch each alarm span in [from, to).
std::vector<TrendLine::Columns> alarmColumns(const AlarmSpans &alarms, boardfields::FieldId field,
                                             qint64 from, qint64 to, int columns)
{
    std::vector<TrendLine::Columns> shaded;
    // An empty range would make columnOf divide by zero, and without columns its clamp would have
    // an upper bound below the lower one.
    if (to <= from || columns <= 0)
        return shaded;
    const auto columnOf = [&](qint64 time) {
        return int(std::clamp<qint64>((time - from) * columns / (to - from), 0, columns - 1));
    };
    for (const AlarmSpans::Span &span : alarms.of(field)) {
        if (span.to < from || span.from >= to)
            continue;
        // The end is cut to the last millisecond inside the range. For 0 to 1000 over 100 columns,
        // a span from 255 to 5000 covers columns 25 to 99.
        shaded.push_back({columnOf(span.from), columnOf(std::min(span.to, to - 1))});
    }
    return shaded;
}
} // namespace

TrendFrame TrendFrame::build(const ReadingHistory &history, int row, qint64 from, qint64 to,
                             int columns)
{
    TrendFrame frame = trends::layout(row);
    frame.from = from;
    frame.to = to;
    for (TrendPane &pane : frame.panes) {
        // Gathers the extremes of the pane's lines, since they share one value scale.
        PlotColumn span;
        for (TrendLine &line : pane.lines) {
            const FieldSeries &series = history.series(line.field);
            bool whole = true;
            line.columns = series.plot(from, to, columns, &whole);
            frame.whole = frame.whole && whole;
            line.band = series.bandTime(from, to);
            line.alarms = alarmColumns(history.alarms(), line.field, from, to, columns);
            for (const PlotColumn &column : line.columns) {
                if (column.known)
                    span.take(column.low, column.high);
            }
        }
        // The band is always in view, so a reading is seen against it.
        if (pane.band)
            span.take(float(pane.band->low), float(pane.band->high));
        if (!span.known)
            span.take(0, 1);
        // At least half a unit on either side keeps a flat line from giving a range of no height:
        // a steady 20 without a band spans 19.5 to 20.5, while 0 to 100 gets a margin of 5.
        const double margin = std::max(double(span.high - span.low) * 0.05, 0.5);
        pane.low = span.low - margin;
        pane.high = span.high + margin;
    }
    for (TrendStrip &strip : frame.strips) {
        bool whole = true;
        strip.columns = history.series(strip.field).plot(from, to, columns, &whole);
        frame.whole = frame.whole && whole;
    }
    return frame;
}

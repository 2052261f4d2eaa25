#pragma once

#include "ReadingHistory.h"

#include <QRect>
#include <QString>

#include <vector>

// What a trends window draws for one board row over a stretch of time, column
// by column, worked out without widgets: panes of readings that share a unit
// (with the band they are coloured by), on/off strips for marks, and for each
// banded reading the share of the shown time it spent inside its band.
struct TrendLine {
    boardfields::FieldId field;
    std::vector<PlotColumn> columns;
    BandTime band;
    struct Columns {
        int first;
        int last;
    };
    std::vector<Columns> alarms; // the columns through which its alarm was raised
};

struct TrendPane {
    QString unit;
    const boardfields::Band *band = nullptr;
    double low = 0; // the value range the pane spans
    double high = 1;
    std::vector<TrendLine> lines;
};

struct TrendStrip {
    boardfields::FieldId field;
    std::vector<PlotColumn> columns; // 1 on, 0 off; both within a column: low 0, high 1
};

struct TrendFrame {
    qint64 from = 0;
    qint64 to = 0;
    std::vector<TrendPane> panes;
    std::vector<TrendStrip> strips;
    // False while stored blocks it needs are still being read back: they are
    // drawn from their summaries until a later frame has them.
    bool whole = true;

    static TrendFrame build(const ReadingHistory &history, int row, qint64 from, qint64 to,
                            int columns);
};

namespace trends
{
// The row's panes and strips as they stand, without any data.
TrendFrame layout(int row);

constexpr int StripHeight = 16; // a strip and the gap under it
constexpr int LegendHeight = 16;
constexpr int PaneGap = 6;

// Where each pane (under its legend) and strip of a frame goes in a chart's
// plot area: the panes share what the strips below them leave; without
// panes the strips start at the top.
struct Placement {
    std::vector<QRect> legends;
    std::vector<QRect> panes;
    std::vector<QRect> strips;
};
Placement place(const TrendFrame &frame, const QRect &plot);
// The plot height a row of strips alone needs.
inline int stripsHeight(const TrendFrame &frame)
{
    return StripHeight * int(frame.strips.size());
}

// "In band 82 %" for a share, empty when nothing was held.
QString bandShareText(const BandTime &band);

// The row's values at `time`, as one line: "13:04:05  Temperature 23.5 °C  Fan ON ...".
QString readout(const ReadingHistory &history, int row, qint64 time, QChar decimalSeparator);
} // namespace trends

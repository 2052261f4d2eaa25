#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class ReadingHistory;
class TrendChart;

// A window of its own (never modal) with one board row's history: buttons
// for the last hour, day, week or all of it, the chart, and a line telling
// the values under the cursor.
class TrendsWindow : public QWidget
{
    Q_OBJECT
public:
    TrendsWindow(const ReadingHistory &history, int row, QWidget *parent = nullptr);

    int row() const { return m_row; }
    TrendChart *chart() const { return m_chart; }

    // New data arrived: a following chart moves on (painted at the next frame).
    void historyChanged();

private:
    void showReadout(qint64 time);
    void showRangeState();

    const ReadingHistory &m_history;
    int m_row;
    TrendChart *m_chart;
    QButtonGroup *m_spans;
    QLabel *m_readout;
    QLabel *m_kept;
};

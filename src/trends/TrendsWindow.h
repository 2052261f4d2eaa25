#pragma once

#include "TrendChart.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class ReadingHistory;

// A window of its own (never modal) with one board row's history: buttons
// for the last hour, day, week or all of it, the chart, and a line telling
// the values under the cursor. It opens on the shortest of those (or ten
// minutes) that holds all there is, and saves the chart as a picture or the
// shown readings as a CSV file of the reading log's format.
class TrendsWindow : public QWidget
{
    Q_OBJECT
public:
    // `clock` tells "now" (the system's when empty).
    TrendsWindow(const ReadingHistory &history, int row, QWidget *parent = nullptr,
                 TrendChart::Clock clock = {});

    int row() const { return m_row; }
    TrendChart *chart() const { return m_chart; }

    // New data arrived: a following chart moves on (painted at the next frame).
    void historyChanged();

    // Each writes the whole file under a temporary name and renames it; a
    // failure is told in a box. A picture's name without a suffix gets
    // ".png", a CSV file's ".csv". Return whether the file was written.
    // The chart as shown, under a title naming the readings, the device and
    // the time shown, so a picture passed on says what it is.
    bool savePicture(const QString &path);
    QString pictureTitle() const;
    void setDevice(const QString &device) { m_device = device; }
    bool saveReadings(const QString &path);

    // What the save buttons offer: e.g. LEVEL3-history-2026-12-15.png.
    QString suggestedName(const QString &kind, const QString &suffix) const;

private:
    void showReadout(qint64 time);
    void showRangeState();
    bool save(const QString &path, const QByteArray &bytes, const QString &what);

    const ReadingHistory &m_history;
    int m_row;
    TrendChart *m_chart;
    QButtonGroup *m_spans;
    QLabel *m_readout;
    QLabel *m_kept;
    QString m_device;
};

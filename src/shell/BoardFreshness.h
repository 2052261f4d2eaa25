#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class BoardLabel;
class BoardUpdates;
class QWidget;

// Keeps the status board honest about its age: after Stop, a lost device or
// SilenceMs without a report line while the port is open, the readings are
// drawn dimmed until the next report writes them again. The board's
// tooltips say when the last report came.
class BoardFreshness : public QObject
{
    Q_OBJECT
public:
    static constexpr int SilenceMs = 10'000;
    // Tests wait for less than the user's ten seconds.
    void setSilenceMs(int ms)
    {
        m_silenceMs = ms;
        if (m_silence.isActive())
            m_silence.start(ms);
    }

    BoardFreshness(QWidget *boardPage, BoardUpdates &updates);

    // After each shown delivery: whether a report line came with it.
    void deliveryShown();
    void portOpened();
    void portStopped(); // Stop, or the window's close
    void deviceLost();  // the port stays open, waiting for the device

    QDateTime lastReport() const { return m_lastReport; }
    // The tooltip's line about the last report: "No report since 09:54:54
    // (40 s). ..." while the readings are dimmed.
    QString describe() const;
    static QString age(qint64 seconds); // "40 s", "12 min", "3 h", "2 days"

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void silenceCheck();
    void dim();

    QWidget *m_page;
    BoardUpdates &m_updates;
    QList<BoardLabel *> m_labels;
    QDateTime m_lastReport;      // for the tooltip
    QElapsedTimer m_sinceReport; // for the silence: a clock set back or on must not count
    QTimer m_silence;            // armed while open, never restarted per delivery
    bool m_open = false;
    int m_silenceMs = SilenceMs;
};

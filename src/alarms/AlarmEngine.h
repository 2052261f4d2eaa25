#pragma once

#include "AlarmTracker.h"
#include "ReadingListener.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

Q_DECLARE_METATYPE(AlarmEvent)

// The alarm rules at work: told what the parser writes (as a reading
// listener beside the history) and when monitoring starts, stops, loses and
// regains the device; raises and clears through signals. One single-shot
// timer, armed only while a rule is pending: nothing runs while nothing
// happens. Delays are measured on a monotonic clock.
class AlarmEngine : public QObject, public ReadingListener
{
    Q_OBJECT
public:
    using WallClock = std::function<qint64()>; // ms since 1970

    explicit AlarmEngine(const AlarmRules &rules, QObject *parent = nullptr, WallClock wall = {});

    void setRules(const AlarmRules &rules);
    const AlarmTracker &tracker() const { return m_tracker; }

    void beginWrites(qint64 msecsSinceEpoch) override;
    void readingWritten(boardfields::FieldId field, double value) override;
    void markWritten(boardfields::FieldId, bool) override { m_wrote = true; }
    void textWritten(boardfields::FieldId, QStringView) override { m_wrote = true; }
    void endWrites() override;

    void started();
    void stopped();
    void lost();
    void back();

    bool isTimerArmed() const { return m_timer.isActive(); }

signals:
    void raised(const AlarmEvent &event);
    void cleared(const AlarmEvent &event);

private:
    qint64 mono() const { return m_mono.elapsed(); }
    qint64 wall() const;
    void rearm();
    void due();

    AlarmTracker m_tracker;
    QElapsedTimer m_mono;
    QTimer m_timer;
    qint64 m_armedFor = 0; // the monotonic time the timer is set for
    WallClock m_wall;
    qint64 m_deliveryWall = 0;
    bool m_wrote = false; // a report line came in this delivery
};

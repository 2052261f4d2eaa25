/*
 * Feeds an AlarmTracker with what the parser and the monitor report, stamped with monotonic and
 * wall times, and passes its events on as Qt signals. A delivery is beginWrites, then its written
 * values, then endWrites, and its events carry the wall time given at the start. Readings may move
 * a deadline many times in one delivery, so the timer is set again only once, in endWrites; the
 * other entry points end in rearm() themselves.
 */
#include "AlarmEngine.h"

#include <QDateTime>

AlarmEngine::AlarmEngine(const AlarmRules &rules, QObject *parent, WallClock wall)
    : QObject(parent), m_tracker(rules,
                                 [this](const AlarmEvent &event) {
                                     if (event.state == AlarmEvent::State::Raised)
                                         emit raised(event);
                                     else
                                         emit cleared(event);
                                 }),
      m_wall(std::move(wall))
{
    // Must run before the first mono(): elapsed() means nothing on a timer that was never started.
    m_mono.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a raise within a second of its delay
    connect(&m_timer, &QTimer::timeout, this, &AlarmEngine::due);
}

qint64 AlarmEngine::wall() const
{
    return m_wall ? m_wall() : QDateTime::currentMSecsSinceEpoch();
}

void AlarmEngine::setRules(const AlarmRules &rules)
{
    m_tracker.setRules(rules, wall());
    // New, shorter delays can make a pending episode due already, so it is judged now and not at
    // the old deadline.
    m_tracker.advance(mono(), wall());
    rearm();
}

void AlarmEngine::beginWrites(qint64 msecsSinceEpoch)
{
    m_deliveryWall = msecsSinceEpoch;
    m_wrote = false;
}

void AlarmEngine::readingWritten(boardfields::FieldId field, double value)
{
    m_wrote = true;
    m_tracker.reading(field, value, mono(), m_deliveryWall);
}

void AlarmEngine::endWrites()
{
    if (m_tracker.isRaised(AlarmRules::Lost)) // whatever comes, the device is back
        m_tracker.back(mono(), m_deliveryWall);
    if (m_wrote)
        m_tracker.reportLine(mono(), m_deliveryWall);
    rearm();
}

void AlarmEngine::started()
{
    m_tracker.started(mono(), wall());
    rearm();
}

void AlarmEngine::stopped()
{
    m_tracker.stopped(mono(), wall());
    rearm();
}

void AlarmEngine::lost()
{
    m_tracker.lost(mono(), wall());
    rearm();
}

void AlarmEngine::back()
{
    m_tracker.back(mono(), wall());
    rearm();
}

void AlarmEngine::rearm()
{
    const std::optional<qint64> next = m_tracker.nextDue();
    if (!next) {
        m_timer.stop();
        return;
    }
    // Most deliveries leave the next due time as it was: the timer is left alone.
    if (m_timer.isActive() && m_armedFor == *next)
        return;
    m_armedFor = *next;
    // An overdue time becomes 0 and fires from the event loop. A wait over 24 hours is cut short:
    // due() then finds nothing to do and rearm() waits for the rest.
    m_timer.start(int(std::clamp<qint64>(*next - mono(), 0, 24 * 3600'000)));
}

void AlarmEngine::due()
{
    m_tracker.advance(mono(), wall());
    rearm();
}

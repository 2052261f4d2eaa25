#include "AlarmNotifier.h"

#include "AlarmText.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <utility>

namespace
{
QString named(const AlarmEvent &event)
{
    const QString value = alarmtext::value(event);
    return value.isEmpty() ? alarmtext::title(event.rule)
                           : alarmtext::title(event.rule) + u' ' + value;
}
} // namespace

AlarmNotice AlarmNotice::of(const std::map<int, AlarmEvent> &raisedNow,
                            const std::vector<AlarmEvent> &clearedSince, const AlarmRules &rules)
{
    AlarmNotice notice;
    QStringList names, lines;
    notice.raised = !raisedNow.empty();
    if (notice.raised) {
        for (const auto &[rule, event] : raisedNow) {
            names << named(event);
            lines << alarmtext::sentence(event, rules, alarmtext::localTime);
        }
        notice.summary =
            names.size() == 1
                ? QStringLiteral("Alarm: %1").arg(names[0])
                : QStringLiteral("%1 alarms: %2").arg(names.size()).arg(names.join(", "));
    } else {
        for (const AlarmEvent &event : clearedSince) {
            if (!names.contains(alarmtext::title(event.rule)))
                names << alarmtext::title(event.rule);
            lines << alarmtext::sentence(event, rules, alarmtext::localTime);
        }
        notice.summary = QStringLiteral("Cleared: %1").arg(names.join(", "));
    }
    notice.body = lines.join(u'\n');
    return notice;
}

AlarmNotifier::AlarmNotifier(std::unique_ptr<DesktopNotifier> desktop, Tell unavailable,
                             QObject *parent)
    : QObject(parent), m_desktop(std::move(desktop)), m_unavailable(std::move(unavailable))
{
    connect(m_desktop.get(), &DesktopNotifier::failed, this, &AlarmNotifier::failed);
    connect(m_desktop.get(), &DesktopNotifier::answered, this, &AlarmNotifier::changed);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &AlarmNotifier::send);
}

AlarmNotifier::~AlarmNotifier()
{
    withdraw();
}

void AlarmNotifier::notify(const AlarmEvent &event, const AlarmRules &rules)
{
    if (m_ended)
        return;
    m_rules = rules;
    if (event.state == AlarmEvent::State::Raised) {
        m_raised[event.rule] = event;
    } else {
        m_raised.erase(event.rule);
        // Each rule's latest clearing alone waits for the next notification:
        // while the desktop cannot be reached (no session bus) nothing is
        // sent, and a device whose readings cross a band on every report
        // would otherwise pile up clearings without end.
        std::erase_if(m_cleared,
                      [&](const AlarmEvent &earlier) { return earlier.rule == event.rule; });
        m_cleared.push_back(event);
    }
    m_dirty = true;
    changed();
}

void AlarmNotifier::changed()
{
    // While a call is under way its answer comes first: what follows must
    // replace the notification it made.
    if (m_desktop->isPending() || m_settle.isActive() || !m_dirty)
        return;
    const qint64 wait = m_sinceSent.isValid() ? SettleMs - m_sinceSent.elapsed() : 0;
    // Even the first waits for the event loop: the raises of one reading come together.
    m_settle.start(int(std::max<qint64>(0, wait)));
}

void AlarmNotifier::send()
{
    if (m_ended || !m_dirty)
        return;
    const AlarmNotice notice = AlarmNotice::of(m_raised, m_cleared, m_rules);
    // Raised alarms stay until they clear.
    if (!m_desktop->show({notice.summary, notice.body, notice.raised, notice.raised}))
        return; // the next change tries again
    m_cleared.clear();
    m_dirty = false;
    m_sinceSent.start();
}

void AlarmNotifier::withdraw()
{
    if (std::exchange(m_ended, true))
        return;
    m_settle.stop();
    m_desktop->withdraw(QDeadlineTimer(WithdrawMs));
}

void AlarmNotifier::failed(const QString &why)
{
    if (std::exchange(m_told, true) || !m_unavailable)
        return;
    m_unavailable(QStringLiteral("Desktop notifications are unavailable: %1").arg(why));
}

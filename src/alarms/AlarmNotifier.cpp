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

bool fits(const QString &text, int limit)
{
    return limit <= 0 || text.size() <= limit;
}

// The alarms' summary, naming as many as fit: with their values, by title
// alone, the first few and how many more; one alarm too long for that by its
// first words; else only how many.
QString summaryOf(const QString &head, const QStringList &named, const QStringList &titles,
                  int limit)
{
    QStringList candidates{head + named.join(QLatin1String(", ")),
                           head + titles.join(QLatin1String(", "))};
    for (qsizetype shown = titles.size() - 1; shown > 0; --shown)
        candidates << head + titles.first(shown).join(QLatin1String(", ")) +
                          QStringLiteral(" and %1 more").arg(titles.size() - shown);
    for (const QString &candidate : candidates) {
        if (fits(candidate, limit))
            return candidate;
    }
    const QString only = head + titles.value(0);
    const qsizetype space = only.lastIndexOf(u' ', limit - 1); // room for the ellipsis
    if (titles.size() == 1 && space > head.size())
        return only.left(space) + QChar(0x2026);
    return head.chopped(2);
}

// Whole lines while they fit, then how many more there are.
QString bodyOf(const QStringList &lines, int limit)
{
    QString body = lines.join(u'\n');
    for (qsizetype shown = lines.size() - 1; !fits(body, limit) && shown >= 0; --shown)
        body = QStringList(lines.first(shown))
                   .join(u'\n')
                   .append(shown ? QStringLiteral("\n") : QString())
                   .append(QStringLiteral("%1 more on the Alarms page.").arg(lines.size() - shown));
    return body;
}
} // namespace

AlarmNotice AlarmNotice::of(const std::map<int, AlarmEvent> &raisedNow,
                            const std::vector<AlarmEvent> &clearedSince, const AlarmRules &rules,
                            DesktopNotifier::Limits limits)
{
    AlarmNotice notice;
    QStringList names, titles, lines;
    notice.raised = !raisedNow.empty();
    if (notice.raised) {
        for (const auto &[rule, event] : raisedNow) {
            names << named(event);
            titles << alarmtext::title(rule);
            lines << alarmtext::sentence(event, rules, alarmtext::localTime);
        }
        notice.summary =
            summaryOf(names.size() == 1 ? QStringLiteral("Alarm: ")
                                        : QStringLiteral("%1 alarms: ").arg(names.size()),
                      names, titles, limits.summary);
    } else {
        for (const AlarmEvent &event : clearedSince) {
            if (!titles.contains(alarmtext::title(event.rule)))
                titles << alarmtext::title(event.rule);
            lines << alarmtext::sentence(event, rules, alarmtext::localTime);
        }
        notice.summary = summaryOf(QStringLiteral("Cleared: "), titles, titles, limits.summary);
    }
    notice.body = bodyOf(lines, limits.body);
    return notice;
}

AlarmNotifier::AlarmNotifier(std::unique_ptr<DesktopNotifier> desktop, Tell unavailable,
                             QObject *parent)
    : QObject(parent), m_desktop(std::move(desktop)), m_unavailable(std::move(unavailable))
{
    connect(m_desktop.get(), &DesktopNotifier::failed, this, &AlarmNotifier::failed);
    connect(m_desktop.get(), &DesktopNotifier::answered, this, &AlarmNotifier::changed);
    connect(m_desktop.get(), &DesktopNotifier::opened, this, &AlarmNotifier::opened);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &AlarmNotifier::send);
    m_remind.setSingleShot(true);
    m_remind.setInterval(ReminderMs);
    connect(&m_remind, &QTimer::timeout, this, [this] {
        m_dirty = true; // the same alarms again: the desktop has let them go
        changed();
    });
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
    const AlarmNotice notice = AlarmNotice::of(m_raised, m_cleared, m_rules, m_desktop->limits());
    // Raised alarms stay until they clear.
    if (!m_desktop->show({notice.summary, notice.body, notice.raised, notice.raised}))
        return; // the next change tries again
    m_cleared.clear();
    m_dirty = false;
    m_sinceSent.start();
    if (notice.raised && !m_desktop->keepsOnScreen())
        m_remind.start(); // from this showing: a new alarm puts the reminder off
    else
        m_remind.stop();
}

void AlarmNotifier::withdraw()
{
    if (std::exchange(m_ended, true))
        return;
    m_settle.stop();
    m_remind.stop();
    m_desktop->withdraw(QDeadlineTimer(WithdrawMs));
}

void AlarmNotifier::failed(const QString &why)
{
    if (std::exchange(m_told, true) || !m_unavailable)
        return;
    m_unavailable(QStringLiteral("Desktop notifications are unavailable: %1").arg(why));
}

#pragma once

#include "AlarmTracker.h"
#include "DesktopNotifier.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// What the desktop notification of a device's alarms says: all raised
// alarms summed up in one, or, once none is raised, what cleared.
struct AlarmNotice {
    QString summary;
    QString body; // plain text, one line per alarm
    bool raised = true;

    // From the alarms raised now (by rule) and those cleared since the last
    // notice; times as a person at the desk reads them. Within `limits` the
    // summary and the body stay whole: the summary names fewer alarms, never
    // half a word, and the body keeps whole lines and says how many more.
    static AlarmNotice of(const std::map<int, AlarmEvent> &raisedNow,
                          const std::vector<AlarmEvent> &clearedSince, const AlarmRules &rules,
                          DesktopNotifier::Limits limits = {});
};

// Desktop notifications of a device's alarms: one notification at most,
// which each change replaces. Changes that come within SettleMs of the last
// notification are gathered into the next one, so a burst of alarms is one
// notification, not a stack. Calls never wait for the desktop while the
// monitor runs. Without the desktop's service the failure is told once and later
// alarms are still offered, in case a service starts. When the monitor ends
// its notification is withdrawn: a critical alarm left on screen would say
// that someone still watches. Where the desktop lets a notification go after
// a while (Windows' balloons), raised alarms are offered again every
// ReminderMs until they clear.
class AlarmNotifier : public QObject
{
    Q_OBJECT
public:
    using Tell = std::function<void(const QString &message)>;

    static constexpr int SettleMs = 2000;
    static constexpr int WithdrawMs = 1000; // at most this long at the end for the service
    // A balloon is on screen for seconds; an owner back at the desk within
    // ten minutes learns the cabinet is still out of its band, and an alarm
    // that stands for hours is said six times an hour, not buried in them.
    static constexpr int ReminderMs = 10 * 60 * 1000;

    AlarmNotifier(std::unique_ptr<DesktopNotifier> desktop, Tell unavailable,
                  QObject *parent = nullptr);
    ~AlarmNotifier() override; // withdraws

    void notify(const AlarmEvent &event, const AlarmRules &rules);
    // Withdraws the notification on screen, waiting for the service at most
    // WithdrawMs; nothing is shown after it.
    void withdraw();
    // Tests remind sooner.
    void setReminderMs(int ms) { m_remind.setInterval(ms); }

signals:
    // The user clicked the notification to see the alarms.
    void opened();

private:
    void changed();
    void send();
    void failed(const QString &why);

    std::unique_ptr<DesktopNotifier> m_desktop;
    Tell m_unavailable;
    bool m_told = false;
    bool m_ended = false;
    AlarmRules m_rules;
    std::map<int, AlarmEvent> m_raised;
    std::vector<AlarmEvent> m_cleared; // since the last notification, one a rule at most
    bool m_dirty = false;              // a change the screen does not show yet
    QTimer m_settle;
    QTimer m_remind; // runs while raised alarms are shown and the desktop lets them go
    QElapsedTimer m_sinceSent;
};

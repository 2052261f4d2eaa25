#pragma once

#include "AlarmTracker.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

// Desktop notifications of alarms through the freedesktop notification
// service on the session bus: one when an alarm is raised, replaced by one
// when it clears, so each alarm is a single notification. Calls never wait
// for the bus. Without a service (or a bus) the failure is told once and
// later alarms are still offered, in case a service starts.
class AlarmNotifier : public QObject
{
    Q_OBJECT
public:
    using Tell = std::function<void(const QString &message)>;

    AlarmNotifier(const QDBusConnection &bus, Tell unavailable, QObject *parent = nullptr);

    void notify(const AlarmEvent &event, const AlarmRules &rules);

private:
    struct Message {
        QString summary;
        QString body;
        bool raised = true;
    };
    struct Slot {
        uint id = 0;       // the service's notification, 0 for none yet
        bool busy = false; // a call is under way; its answer gives the id
        std::optional<Message> next;
    };
    void send(int rule, const Message &message);
    void answered(int rule, QDBusPendingCallWatcher *call);
    void failed(const QString &why);

    QDBusConnection m_bus;
    Tell m_unavailable;
    bool m_told = false;
    std::array<Slot, AlarmRules::Count> m_slots{};
};

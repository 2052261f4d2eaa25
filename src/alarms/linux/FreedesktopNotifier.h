// Linux desktops' notifications over D-Bus (why: FreedesktopNotifier.cpp);
// tests make one on a bus of their own.
#pragma once

#include "DesktopNotifier.h"

#include <QDBusConnection>

class QDBusPendingCallWatcher;

// The freedesktop notification service on a D-Bus session bus: the
// notification's id, which the service gives, is what a later one replaces.
class FreedesktopNotifier : public DesktopNotifier
{
    Q_OBJECT
public:
    explicit FreedesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);

    bool show(const Notification &notification) override;
    bool isPending() const override { return m_pending != nullptr; }
    void withdraw(QDeadlineTimer deadline) override;

private:
    void onAnswer(QDBusPendingCallWatcher *call);

    QDBusConnection m_bus;
    uint m_id = 0;                                // the service's notification, 0 for none yet
    QDBusPendingCallWatcher *m_pending = nullptr; // a Notify under way; its answer gives the id
};

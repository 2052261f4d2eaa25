#pragma once

// A stand-in for the desktop's notification service: registered on a test's
// own session bus, it answers Notify as a desktop's service does (a new id,
// or the one replaced) and records what it was asked.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

struct Notification {
    uint replaces;
    QString summary;
    QString body;
    uchar urgency;
    int timeout;
};

class StandInNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notification> received;

    bool registerOn(QDBusConnection &bus)
    {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

public slots:
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int timeout)
    {
        received << Notification{replacesId, summary, body,
                                 hints.value(QStringLiteral("urgency")).value<uchar>(), timeout};
        return replacesId != 0 ? replacesId : ++m_lastId;
    }

private:
    uint m_lastId = 40;
};

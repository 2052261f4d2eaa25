#pragma once

// A stand-in for the desktop's notification service: registered on a test's
// own session bus, it answers Notify as a desktop's service does (a new id,
// or the one replaced), takes CloseNotification, and records what it was
// asked. It answers from a thread of its own, as a desktop's service answers
// from its own process: a monitor that waits for an answer (at its end) does
// not wait on the test's thread.
#include <QDBusConnection>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

struct Notification {
    uint replaces;
    QString summary;
    QString body;
    uchar urgency;
    int timeout;
    QString appIcon;
    QString desktopEntry;
};

class StandInNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    ~StandInNotifications() override
    {
        m_thread.quit();
        m_thread.wait();
    }

    bool registerOn(QDBusConnection &bus)
    {
        const bool registered =
            bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportAllSlots) &&
            bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
        moveToThread(&m_thread);
        m_thread.start();
        return registered;
    }

    QList<Notification> received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    QList<uint> closed() const
    {
        QMutexLocker lock(&m_mutex);
        return m_closed;
    }
    // The ids on screen: given by Notify, not closed since.
    QList<uint> shown() const
    {
        QMutexLocker lock(&m_mutex);
        QList<uint> ids;
        for (uint id = FirstId + 1; id <= m_lastId; ++id) {
            if (!m_closed.contains(id))
                ids << id;
        }
        return ids;
    }

public slots:
    uint Notify(const QString &, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int timeout)
    {
        QMutexLocker lock(&m_mutex);
        m_received << Notification{replacesId,
                                   summary,
                                   body,
                                   hints.value(QStringLiteral("urgency")).value<uchar>(),
                                   timeout,
                                   appIcon,
                                   hints.value(QStringLiteral("desktop-entry")).toString()};
        if (replacesId != 0 && replacesId <= m_lastId && !m_closed.contains(replacesId))
            return replacesId;
        return ++m_lastId;
    }
    void CloseNotification(uint id)
    {
        QMutexLocker lock(&m_mutex);
        m_closed << id;
    }

private:
    static constexpr uint FirstId = 40;
    mutable QMutex m_mutex;
    QList<Notification> m_received;
    QList<uint> m_closed;
    uint m_lastId = FirstId;
    QThread m_thread;
};

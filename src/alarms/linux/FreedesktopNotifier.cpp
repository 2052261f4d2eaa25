// Linux desktops (GNOME, KDE, Xfce, ...) show notifications for whoever asks
// their freedesktop notification service on the user's D-Bus session bus;
// there is no other common way there. (Windows has no such bus: the tray's
// balloons show them.)
#include "FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace
{
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// The installed icon's and menu entry's name (data/).
const QString AppId = QStringLiteral("io.github.veskmonitor.VeskMonitor");
} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier()
{
    return std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus());
}

FreedesktopNotifier::FreedesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : DesktopNotifier(parent), m_bus(bus)
{
}

bool FreedesktopNotifier::show(const Notification &notification)
{
    if (!m_bus.isConnected()) {
        emit failed(m_bus.lastError().isValid() ? m_bus.lastError().message()
                                                : QStringLiteral("there is no session bus"));
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, "Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(uchar(notification.critical ? 2 : 1)));
    hints.insert(QStringLiteral("category"), QStringLiteral("device.error"));
    hints.insert(QStringLiteral("desktop-entry"), AppId);
    // Servers may read the body as markup: the text is only ever text.
    call << QStringLiteral("VESK monitor") << m_id << AppId << notification.summary
         << notification.body.toHtmlEscaped() << QStringList() << hints
         << (notification.stays ? 0 : -1);
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, &FreedesktopNotifier::onAnswer);
    return true;
}

void FreedesktopNotifier::onAnswer(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    m_pending = nullptr;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError())
        emit failed(reply.error().message());
    else
        m_id = reply.value();
    emit answered();
}

void FreedesktopNotifier::withdraw(QDeadlineTimer deadline)
{
    if (m_pending) {
        // The first notification's id is on its way; the D-Bus thread
        // delivers it while this one waits.
        while (!m_pending->isFinished() && !deadline.hasExpired())
            QThread::msleep(5);
        const QDBusPendingReply<uint> reply = *m_pending;
        if (reply.isFinished() && !reply.isError())
            m_id = reply.value();
        delete std::exchange(m_pending, nullptr);
    }
    if (m_id == 0 || !m_bus.isConnected() || deadline.hasExpired())
        return;
    QDBusMessage close =
        QDBusMessage::createMethodCall(Service, Path, Service, "CloseNotification");
    close << m_id;
    // Waited for, so the service has it before the program is gone.
    m_bus.call(close, QDBus::Block, int(std::max<qint64>(1, deadline.remainingTime())));
    m_id = 0;
}

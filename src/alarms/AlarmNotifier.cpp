#include "AlarmNotifier.h"

#include "AlarmText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace
{
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

AlarmNotifier::AlarmNotifier(const QDBusConnection &bus, Tell unavailable, QObject *parent)
    : QObject(parent), m_bus(bus), m_unavailable(std::move(unavailable))
{
}

void AlarmNotifier::notify(const AlarmEvent &event, const AlarmRules &rules)
{
    Message message;
    message.raised = event.state == AlarmEvent::State::Raised;
    message.summary = (message.raised ? QStringLiteral("Alarm: %1") : QStringLiteral("Cleared: %1"))
                          .arg(alarmtext::title(event.rule));
    // Servers may read the body as markup: the text is only ever text.
    message.body = alarmtext::sentence(event, rules).toHtmlEscaped();
    Slot &slot = m_slots[std::size_t(event.rule)];
    if (slot.busy) {
        // Its id is on the way; what follows must replace that notification.
        slot.next = message;
        return;
    }
    send(event.rule, message);
}

void AlarmNotifier::send(int rule, const Message &message)
{
    if (!m_bus.isConnected()) {
        failed(m_bus.lastError().isValid() ? m_bus.lastError().message()
                                           : QStringLiteral("there is no session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, "Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(message.raised ? 2 : 1)));
    hints.insert(QStringLiteral("category"), QStringLiteral("device.error"));
    call << QStringLiteral("VESK monitor") << m_slots[std::size_t(rule)].id
         << QStringLiteral("dialog-warning") << message.summary << message.body << QStringList()
         << hints << (message.raised ? 0 : -1); // a raised alarm stays until it clears
    m_slots[std::size_t(rule)].busy = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, rule](QDBusPendingCallWatcher *call) { answered(rule, call); });
}

void AlarmNotifier::answered(int rule, QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    Slot &slot = m_slots[std::size_t(rule)];
    slot.busy = false;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError())
        failed(reply.error().message());
    else
        slot.id = reply.value();
    if (slot.next) {
        const Message next = *std::exchange(slot.next, std::nullopt);
        send(rule, next);
    }
}

void AlarmNotifier::failed(const QString &why)
{
    if (std::exchange(m_told, true) || !m_unavailable)
        return;
    m_unavailable(QStringLiteral("Desktop notifications are unavailable: %1").arg(why));
}

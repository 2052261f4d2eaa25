#include "AlarmNotifier.h"

#include "AlarmText.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QThread>
#include <QVariantMap>

namespace
{
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// The installed icon's and menu entry's name (data/).
const QString AppId = QStringLiteral("io.github.veskmonitor.VeskMonitor");

QString named(const AlarmEvent &event)
{
    const QString value = alarmtext::value(event);
    return value.isEmpty() ? alarmtext::title(event.rule)
                           : alarmtext::title(event.rule) + u' ' + value;
}
} // namespace

AlarmNotice AlarmNotice::of(const std::map<int, AlarmEvent> &raised,
                            const std::vector<AlarmEvent> &cleared, const AlarmRules &rules)
{
    AlarmNotice notice;
    QStringList names, lines;
    notice.raised = !raised.empty();
    if (notice.raised) {
        for (const auto &[rule, event] : raised) {
            names << named(event);
            lines << alarmtext::sentence(event, rules, alarmtext::localTime);
        }
        notice.summary =
            names.size() == 1
                ? QStringLiteral("Alarm: %1").arg(names[0])
                : QStringLiteral("%1 alarms: %2").arg(names.size()).arg(names.join(", "));
    } else {
        for (const AlarmEvent &event : cleared) {
            if (!names.contains(alarmtext::title(event.rule)))
                names << alarmtext::title(event.rule);
            lines << alarmtext::sentence(event, rules, alarmtext::localTime);
        }
        notice.summary = QStringLiteral("Cleared: %1").arg(names.join(", "));
    }
    notice.body = lines.join(u'\n');
    return notice;
}

AlarmNotifier::AlarmNotifier(const QDBusConnection &bus, Tell unavailable, QObject *parent)
    : QObject(parent), m_bus(bus), m_unavailable(std::move(unavailable))
{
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
        m_cleared.push_back(event);
    }
    m_dirty = true;
    changed();
}

void AlarmNotifier::changed()
{
    // While a call is under way its answer comes first: what follows must
    // replace the notification it made.
    if (m_pending || m_settle.isActive() || !m_dirty)
        return;
    const qint64 wait = m_sinceSent.isValid() ? SettleMs - m_sinceSent.elapsed() : 0;
    // Even the first waits for the event loop: the raises of one reading come together.
    m_settle.start(int(std::max<qint64>(0, wait)));
}

void AlarmNotifier::send()
{
    if (m_ended || !m_dirty)
        return;
    if (!m_bus.isConnected()) {
        failed(m_bus.lastError().isValid() ? m_bus.lastError().message()
                                           : QStringLiteral("there is no session bus"));
        return; // the next change tries again
    }
    const AlarmNotice notice = AlarmNotice::of(m_raised, m_cleared, m_rules);
    m_cleared.clear();
    m_dirty = false;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, "Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.raised ? 2 : 1)));
    hints.insert(QStringLiteral("category"), QStringLiteral("device.error"));
    hints.insert(QStringLiteral("desktop-entry"), AppId);
    // Servers may read the body as markup: the text is only ever text.
    call << QStringLiteral("VESK monitor") << m_id << AppId << notice.summary
         << notice.body.toHtmlEscaped() << QStringList() << hints
         << (notice.raised ? 0 : -1); // raised alarms stay until they clear
    m_sinceSent.start();
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this, &AlarmNotifier::answered);
}

void AlarmNotifier::answered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    m_pending = nullptr;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError())
        failed(reply.error().message());
    else
        m_id = reply.value();
    changed();
}

void AlarmNotifier::withdraw()
{
    if (std::exchange(m_ended, true))
        return;
    m_settle.stop();
    const QDeadlineTimer deadline(WithdrawMs);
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

void AlarmNotifier::failed(const QString &why)
{
    if (std::exchange(m_told, true) || !m_unavailable)
        return;
    m_unavailable(QStringLiteral("Desktop notifications are unavailable: %1").arg(why));
}

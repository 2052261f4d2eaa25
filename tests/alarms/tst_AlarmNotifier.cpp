// Desktop notifications of alarms, sent over a real session bus (a
// dbus-daemon of the test's own) to a stand-in notification service that
// records what it is asked, as a desktop's service would answer it.
#include "AlarmNotifier.h"
#include "SessionBus.h"
#include "StandInNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

namespace
{
AlarmEvent alarm(int rule, AlarmEvent::State state, double value = 35)
{
    AlarmEvent e;
    e.rule = rule;
    e.state = state;
    e.value = value;
    e.since = 1'781'000'000'000;
    e.at = e.since + 300'000;
    return e;
}
constexpr auto Raised = AlarmEvent::State::Raised;
constexpr auto Cleared = AlarmEvent::State::Cleared;
const int Temp1 = boardfields::levelField(boardfields::LevelQuantity::Temperature, 1);
const int Humi2 = boardfields::levelField(boardfields::LevelQuantity::Humidity, 2);
} // namespace

class tst_AlarmNotifier : public QObject
{
    Q_OBJECT
private slots:
    void shouldReplaceAnAlarmsNotificationWhenItClears();
    void shouldTellOnceThatNotificationsAreUnavailable_data();
    void shouldTellOnceThatNotificationsAreUnavailable();
};

void tst_AlarmNotifier::shouldReplaceAnAlarmsNotificationWhenItClears()
{
    SessionBus bus;
    QVERIFY(bus.isUp());
    QDBusConnection serviceSide = bus.connect("service");
    StandInNotifications service;
    QVERIFY(service.registerOn(serviceSide));
    QStringList told;
    AlarmNotifier notifier(bus.connect("monitor"), [&](const QString &text) { told << text; });
    const AlarmRules rules;

    notifier.notify(alarm(Temp1, Raised), rules);
    QTRY_COMPARE(service.received.size(), 1);
    notifier.notify(alarm(Temp1, Cleared, 25), rules);
    QTRY_COMPARE(service.received.size(), 2);
    // Another alarm raised and cleared at once: the clear waits for the raise's id.
    notifier.notify(alarm(Humi2, Raised, 90), rules);
    notifier.notify(alarm(Humi2, Cleared, 60), rules);
    QTRY_COMPARE(service.received.size(), 4);
    // Raised again later, the first alarm's notification is reused, not stacked.
    notifier.notify(alarm(Temp1, Raised), rules);
    QTRY_COMPARE(service.received.size(), 5);

    const QList<Notification> &got = service.received;
    QCOMPARE(got[0].replaces, 0u);
    QCOMPARE(got[0].summary, "Alarm: LEVEL1 Temperature");
    QVERIFY2(got[0].body.startsWith("LEVEL1 Temperature is 35°C, outside 22 to 30°C, since "),
             qPrintable(got[0].body));
    QCOMPARE(got[0].urgency, uchar(2));
    QCOMPARE(got[0].timeout, 0); // stays until it clears
    QCOMPARE(got[1].replaces, 41u);
    QCOMPARE(got[1].summary, "Cleared: LEVEL1 Temperature");
    QCOMPARE(got[1].urgency, uchar(1));
    QCOMPARE(got[1].timeout, -1);
    QCOMPARE(got[2].replaces, 0u);
    QCOMPARE(got[3].replaces, 42u);
    QCOMPARE(got[3].summary, "Cleared: LEVEL2 Humidity");
    QCOMPARE(got[4].replaces, 41u);
    QVERIFY(told.isEmpty());
}

void tst_AlarmNotifier::shouldTellOnceThatNotificationsAreUnavailable_data()
{
    QTest::addColumn<bool>("busExists");
    QTest::newRow("no service on the bus") << true;
    QTest::newRow("no bus") << false;
}

void tst_AlarmNotifier::shouldTellOnceThatNotificationsAreUnavailable()
{
    QFETCH(bool, busExists);
    SessionBus bus;
    QVERIFY(bus.isUp());
    QStringList told;
    const QDBusConnection monitorSide =
        busExists ? bus.connect("monitor")
                  : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                  QStringLiteral("nowhere"));
    QCOMPARE(monitorSide.isConnected(), busExists);
    AlarmNotifier notifier(monitorSide, [&](const QString &text) { told << text; });
    const AlarmRules rules;
    notifier.notify(alarm(Temp1, Raised), rules);
    notifier.notify(alarm(Humi2, Raised), rules);
    notifier.notify(alarm(Temp1, Cleared, 25), rules);
    QTRY_COMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith("Desktop notifications are unavailable: "), qPrintable(told[0]));
    QTest::qWait(200);
    QCOMPARE(told.size(), 1);
    if (!busExists)
        return;
    // A service that starts later gets the alarms from then on.
    QDBusConnection serviceSide = bus.connect("service");
    StandInNotifications service;
    QVERIFY(service.registerOn(serviceSide));
    notifier.notify(alarm(Humi2, Cleared, 60), rules);
    QTRY_COMPARE(service.received.size(), 1);
    QCOMPARE(service.received[0].summary, "Cleared: LEVEL2 Humidity");
    QCOMPARE(told.size(), 1);
}

QTEST_GUILESS_MAIN(tst_AlarmNotifier)
#include "tst_AlarmNotifier.moc"

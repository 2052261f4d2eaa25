// Desktop notifications of alarms, sent over a real session bus (a
// dbus-daemon of the test's own) to a stand-in notification service that
// records what it is asked, as a desktop's service would answer it.
#include "AlarmNotifier.h"
#include "SessionBus.h"
#include "StandInNotifications.h"
#include "linux/FreedesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <optional>

namespace
{
// Builds an event with a fixed start, 1'781'000'000'000 ms since the epoch, and an `at` 300'000 ms
// (five minutes) later, so no result depends on the clock. The default value, 35, lies above the
// temperature band of 22 to 30 that the notices below quote.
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
// Field ids serve directly as rule numbers, in the same int as AlarmRules::Silent and
// AlarmRules::Lost.
const int Temp1 = boardfields::levelField(boardfields::LevelQuantity::Temperature, 1);
const int Humi2 = boardfields::levelField(boardfields::LevelQuantity::Humidity, 2);

// "raise LblTemp1 35", "clear LblTemp1 25", "raise DeviceSilent", "wait 300"
void play(AlarmNotifier &notifier, const QStringList &steps)
{
    const AlarmRules rules;
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        // Waiting runs the event loop, so timers fire and bus messages move. Steps without a wait
        // between them reach the notifier in one go, before it can act on any timer.
        if (words[0] == "wait") {
            QTest::qWait(words[1].toInt());
            continue;
        }
        // The two device rules stand for no field, so they are matched here by word; other words
        // are looked up as field names.
        const int rule = words[1] == "DeviceSilent" ? AlarmRules::Silent
                         : words[1] == "DeviceLost" ? AlarmRules::Lost
                                                    : boardfields::findByName(words[1]);
        // A failed check returns from this helper alone: the failure is recorded, and the steps
        // after it are not played.
        QVERIFY2(rule >= 0, qPrintable(step));
        notifier.notify(
            alarm(rule, words[0] == "raise" ? Raised : Cleared, words.value(2, "0").toDouble()),
            rules);
    }
}

// A notification service on a bus of the test's own, and a notifier on it.
struct Desktop {
    // Members are destroyed in reverse order, so the notifier goes first, while the `told` list
    // its callback writes to and the bus are still there. Keep the bus first and the notifier
    // last.
    SessionBus bus;
    QDBusConnection serviceSide = bus.connect("service");
    StandInNotifications service;
    QStringList told;
    // Optional because it can be built only once the service is registered, and so that a test can
    // destroy it early and go on asking the service what it received.
    std::optional<AlarmNotifier> notifier;
    Desktop()
    {
        QVERIFY(bus.isUp());
        // The service is on the bus before the notifier exists, so the notifier's first call finds
        // it. Both sides have their own connection ("service" and "monitor"), as two programs
        // would.
        QVERIFY(service.registerOn(serviceSide));
        notifier.emplace(std::make_unique<FreedesktopNotifier>(bus.connect("monitor")),
                         [this](const QString &text) { told << text; });
    }
};
// A desktop without notifications (no session bus) until it is let in:
// refused shows are counted, shown ones recorded.
class AwayDesktop : public DesktopNotifier
{
public:
    // Starts false, so shows are refused until the test sets it.
    bool reachable = false;
    int refused = 0;
    QList<Notification> shown;

    // A refusal is reported twice over: by the failed signal and by the false returned. The
    // notifier then has to keep what it offered, which the test of the clearings relies on.
    bool show(const Notification &notification) override
    {
        if (!reachable) {
            ++refused;
            emit failed(QStringLiteral("there is no session bus"));
            return false;
        }
        shown << notification;
        return true;
    }
    // Shows are accepted or refused on the spot, so no answer is ever outstanding.
    bool isPending() const override { return false; }
    void withdraw(QDeadlineTimer) override {}
};
} // namespace

// Qt Test runs the slots in the order declared. A slot ending in _data fills a table, and its
// namesake is then called once for each row, fetching the columns by name with QFETCH.
class tst_AlarmNotifier : public QObject
{
    Q_OBJECT
private slots:
    void shouldSumUpTheAlarmsInOneNotification_data();
    void shouldSumUpTheAlarmsInOneNotification();
    void shouldGiveTimesAsTheDeskReadsThem_data();
    void shouldGiveTimesAsTheDeskReadsThem();
    void shouldWithdrawItsNotificationWhenTheMonitorEnds_data();
    void shouldWithdrawItsNotificationWhenTheMonitorEnds();
    void shouldTellOnceThatNotificationsAreUnavailable_data();
    void shouldTellOnceThatNotificationsAreUnavailable();
    void shouldKeepEachClearingOnceWhileTheDesktopIsAway_data();
    void shouldKeepEachClearingOnceWhileTheDesktopIsAway();
};

// Each row plays `steps` and expects exactly these summaries in this order, with one urgency per
// summary: 2 (critical) while something is raised, 1 (normal) when all has cleared.
void tst_AlarmNotifier::shouldSumUpTheAlarmsInOneNotification_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("summaries");
    QTest::addColumn<QList<uchar>>("urgencies");

    QTest::newRow("raised, then cleared")
        << QStringList{"raise LblTemp1 35", "wait 500", "clear LblTemp1 25"}
        << QStringList{"Alarm: LEVEL1 Temperature 35°C", "Cleared: LEVEL1 Temperature"}
        << QList<uchar>{2, 1};
    // The first alarm goes out alone, before the second comes at 300 ms. Those at 300 and 600 ms
    // share the next notification, which lists all three raised alarms and not just the two new
    // ones.
    QTest::newRow("three within a second")
        << QStringList{"raise LblTemp1 31.2", "wait 300", "raise LblHumidity2 80", "wait 300",
                       "raise DeviceSilent"}
        << QStringList{"Alarm: LEVEL1 Temperature 31.2°C",
                       "3 alarms: LEVEL1 Temperature 31.2°C, LEVEL2 Humidity 80%, Device silent"}
        << QList<uchar>{2, 2};
    // All five come before the event loop runs again, so even the first must not be sent from
    // inside notify(): one notification is expected, not one and then a sum of five.
    QTest::newRow("five at once")
        << QStringList{"raise LblTemp1 31", "raise LblTemp2 32", "raise LblTemp3 33",
                       "raise LblTemp4 34", "raise LblTemp5 35"}
        << QStringList{"5 alarms: LEVEL1 Temperature 31°C, LEVEL2 Temperature 32°C, LEVEL3 "
                       "Temperature 33°C, LEVEL4 Temperature 34°C, LEVEL5 Temperature 35°C"}
        << QList<uchar>{2};
    // While Humidity is still raised, the clearing of Temperature does not become the headline:
    // the second summary names what remains, still at urgency 2. "Cleared" leads only once nothing
    // is raised.
    QTest::newRow("one of two clears, later the other")
        << QStringList{"raise LblTemp1 35", "raise LblHumidity2 80",
                       "wait 2500",         "clear LblTemp1 25",
                       "wait 2500",         "clear LblHumidity2 60"}
        << QStringList{"2 alarms: LEVEL1 Temperature 35°C, LEVEL2 Humidity 80%",
                       "Alarm: LEVEL2 Humidity 80%", "Cleared: LEVEL2 Humidity"}
        << QList<uchar>{2, 2, 1};
    QTest::newRow("raised again after its clear")
        << QStringList{"raise LblTemp1 35", "wait 2500", "clear LblTemp1 25", "wait 2500",
                       "raise LblTemp1 36"}
        << QStringList{"Alarm: LEVEL1 Temperature 35°C", "Cleared: LEVEL1 Temperature",
                       "Alarm: LEVEL1 Temperature 36°C"}
        << QList<uchar>{2, 1, 2};
}

// At most one notification of the device is on screen: each change
// replaces it, and what comes within a few seconds is summed up in one.
void tst_AlarmNotifier::shouldSumUpTheAlarmsInOneNotification()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, summaries);
    QFETCH(QList<uchar>, urgencies);
    Desktop desktop;
    StandInNotifications &service = desktop.service;

    play(*desktop.notifier, steps);
    // Waits until the expected number has come; the wait after it outlasts the settling time, so
    // that a surplus notification would be counted too.
    QTRY_COMPARE(service.received().size(), summaries.size());
    QTest::qWait(AlarmNotifier::SettleMs + 300);
    const QList<Notification> got = service.received();
    QCOMPARE(got.size(), summaries.size()); // nothing more came
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].summary, summaries[i]);
        QCOMPARE(got[i].urgency, urgencies[i]);
        // In the notification protocol 0 means that it does not expire, and -1 leaves the time to
        // the service.
        QCOMPARE(got[i].timeout, urgencies[i] == 2 ? 0 : -1); // a raised one stays
        QCOMPARE(got[i].replaces, i == 0 ? 0u : 41u);
        QCOMPARE(got[i].appIcon, "io.github.veskmonitor.VeskMonitor");
        QCOMPARE(got[i].desktopEntry, "io.github.veskmonitor.VeskMonitor");
    }
    QCOMPARE(service.shown().size(), 1);
    QVERIFY(desktop.told.isEmpty());
}

// The days are reckoned from the current date because the text depends on it: a time of today
// stands alone, any other day has its date in front. The row a year back normally shares today's
// day and month, so it catches a comparison that ignores the year.
void tst_AlarmNotifier::shouldGiveTimesAsTheDeskReadsThem_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("since");
    const QDate today = QDate::currentDate();
    QTest::newRow("today") << today << "09:49:55";
    QTest::newRow("yesterday") << today.addDays(-1)
                               << today.addDays(-1).toString("yyyy-MM-dd") + " 09:49:55";
    QTest::newRow("a year ago") << today.addYears(-1)
                                << today.addYears(-1).toString("yyyy-MM-dd") + " 09:49:55";
}

void tst_AlarmNotifier::shouldGiveTimesAsTheDeskReadsThem()
{
    QFETCH(QDate, day);
    QFETCH(QString, since);
    const AlarmRules rules;
    AlarmEvent temp = alarm(Temp1, Raised, 31.2);
    // Built in local time, so the expected 09:49:55 holds in whatever zone the test runs.
    temp.since = QDateTime(day, QTime(9, 49, 55)).toMSecsSinceEpoch();
    AlarmEvent silent = alarm(AlarmRules::Silent, Raised);
    silent.since = temp.since;

    // The raised alarms go in first, keyed by rule, and the cleared ones second. The body has one
    // line per alarm, and the line for silence gives no value.
    const AlarmNotice notice =
        AlarmNotice::of({{Temp1, temp}, {AlarmRules::Silent, silent}}, {}, rules);
    QCOMPARE(notice.body,
             "LEVEL1 Temperature is 31.2°C, at or above the top of its band 22 to 30°C, since " +
                 since + ".\nThe device has sent no report since " + since + ".");
    // The value stays 31.2, outside the band: the text quotes the event's value as it is and does
    // not compare it with the limits again.
    AlarmEvent back = temp;
    back.state = Cleared;
    QCOMPARE(AlarmNotice::of({}, {back}, rules).body,
             "LEVEL1 Temperature is 31.2°C, back inside 22 to 30°C (outside since " + since + ").");
}

void tst_AlarmNotifier::shouldWithdrawItsNotificationWhenTheMonitorEnds_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("shownBefore"); // notifications sent before the end
    QTest::newRow("alarms raised") << QStringList{"raise LblTemp1 35", "raise DeviceSilent"} << 1;
    QTest::newRow("an alarm cleared")
        << QStringList{"raise LblTemp1 35", "wait 2500", "clear LblTemp1 25"} << 2;
    // 0 means that the test does not wait for the answer: it withdraws as soon as the service has
    // the request, when the monitor may not know the id yet.
    QTest::newRow("ended as the first is answered") << QStringList{"raise LblTemp1 35"} << 0;
}

// Ended (closed, or stopped by a signal) the monitor watches no more: its
// notification is gone by the time the program is, and nothing new comes.
void tst_AlarmNotifier::shouldWithdrawItsNotificationWhenTheMonitorEnds()
{
    QFETCH(QStringList, steps);
    QFETCH(int, shownBefore);
    Desktop desktop;
    StandInNotifications &service = desktop.service;
    play(*desktop.notifier, steps);
    if (shownBefore > 0) {
        QTRY_COMPARE(service.received().size(), shownBefore);
        QTest::qWait(100); // its answer is in
    } else {
        // The service has it; the monitor may not have its answer yet.
        QTRY_COMPARE(service.received().size(), 1);
    }
    QCOMPARE(service.shown().size(), 1);

    // Closing needs the id from the service's answer, so in the row with 0 withdraw() has to
    // obtain that answer first. The checks after it do not retry: the closing must have arrived
    // when the call returns.
    desktop.notifier->withdraw();
    QCOMPARE(service.shown(), QList<uint>{}); // at once: the program may be gone next
    QCOMPARE(service.closed(), QList<uint>{41});
    // Events after the withdrawal must show nothing, and destroying the notifier must not close
    // the notification a second time.
    play(*desktop.notifier, {"raise LblHumidity2 90", "clear LblTemp1 25"});
    desktop.notifier.reset();
    QTest::qWait(AlarmNotifier::SettleMs + 300);
    // The row with 0 still had one notification received before the end, hence at least 1.
    QCOMPARE(service.received().size(), std::max(shownBefore, 1));
    QCOMPARE(service.closed(), QList<uint>{41}); // withdrawn once
}

// Two ways to fail: a working bus on which no one offers notifications, and a connection that was
// never made.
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
    AlarmNotifier notifier(std::make_unique<FreedesktopNotifier>(monitorSide),
                           [&](const QString &text) { told << text; });
    const AlarmRules rules;
    // Three events are offered and one message is expected. The wait of 200 ms further down gives
    // a second message time to show up.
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
    // The summary names Humidity alone: the clearing of Temperature, offered while there was no
    // service, is not brought up again.
    notifier.notify(alarm(Humi2, Cleared, 60), rules);
    QTRY_COMPARE(service.received().size(), 1);
    QCOMPARE(service.received()[0].summary, "Cleared: LEVEL2 Humidity");
    QCOMPARE(told.size(), 1);
}

void tst_AlarmNotifier::shouldKeepEachClearingOnceWhileTheDesktopIsAway_data()
{
    QTest::addColumn<QList<int>>("rules");
    QTest::addColumn<int>("rounds");

    const auto level = [](boardfields::LevelQuantity quantity, int number) {
        return boardfields::levelField(quantity, number);
    };
    // Both rows play the same load: 1 rule × 20'000 rounds and 5 rules × 4'000 rounds, each with a
    // raise and a clear, make 40'000 events.
    QTest::newRow("one reading crossing its band on every report") << QList<int>{Temp1} << 20'000;
    QTest::newRow("every level's readings in turn")
        << QList<int>{Temp1, level(boardfields::LevelQuantity::Humidity, 1), Humi2,
                      level(boardfields::LevelQuantity::Temperature, 5), AlarmRules::Silent}
        << 4'000;
}

// A window left open without a desktop notification service (a recorder's
// machine, a session without a bus) offers nothing for hours: what waits for
// the next notification stays one line per alarm, however often it cleared.
void tst_AlarmNotifier::shouldKeepEachClearingOnceWhileTheDesktopIsAway()
{
    QFETCH(QList<int>, rules);
    QFETCH(int, rounds);
    // The notifier takes ownership; the reference stays valid as long as the notifier lives, which
    // is to the end of the test.
    auto owned = std::make_unique<AwayDesktop>();
    AwayDesktop &desktop = *owned;
    AlarmNotifier notifier(std::move(owned), {});
    const AlarmRules alarmRules;
    for (int round = 0; round < rounds; ++round) {
        for (int rule : rules) {
            // The value runs from 35 to 44 and starts over, so successive raises differ and cannot
            // be merged merely for being equal.
            notifier.notify(alarm(rule, Raised, 35 + round % 10), alarmRules);
            notifier.notify(alarm(rule, Cleared, 25), alarmRules);
        }
        if (round % 1000 == 0) // the settle timer gets its turn, and is refused
            QCoreApplication::processEvents();
    }
    // Proves that an offer was really made and refused; without one, the clearings would not have
    // been kept across a failure.
    QTRY_VERIFY(desktop.refused > 0);

    desktop.reachable = true;
    // One more event prompts a new offer. Its rule already has a clearing waiting, so it must take
    // that line's place and not add another.
    notifier.notify(alarm(rules.first(), Cleared, 24), alarmRules);
    QTRY_COMPARE(desktop.shown.size(), 1);
    const DesktopNotifier::Notification &shown = desktop.shown.first();
    QVERIFY2(shown.summary.startsWith("Cleared: "), qPrintable(shown.summary));
    // After 40'000 events the body has 1 line in the first row and 5 in the second. Each alarm
    // ended cleared, so the notification is not critical.
    QCOMPARE(shown.body.split(u'\n').size(), rules.size());
    QVERIFY(!shown.critical);
}

// Timers and the bus need just an event loop, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_AlarmNotifier)
#include "tst_AlarmNotifier.moc"

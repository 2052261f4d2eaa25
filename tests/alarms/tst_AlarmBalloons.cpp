// Alarms on a desktop whose notifications are balloons (Windows' tray): a
// title and a text of a few hundred characters at most, cut by the system
// wherever they end, and shown for seconds only. The notice keeps within
// them, whole; raised alarms are offered again until they clear. A desktop
// stand-in of the test's own records what it is asked.
#include "AlarmNotifier.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace
{
constexpr auto Raised = AlarmEvent::State::Raised;
constexpr auto Cleared = AlarmEvent::State::Cleared;

int field(boardfields::LevelQuantity quantity, int level)
{
    return boardfields::levelField(quantity, level);
}
const int Temp1 = field(boardfields::LevelQuantity::Temperature, 1);
const int Humi1 = field(boardfields::LevelQuantity::Humidity, 1);
const int Temp2 = field(boardfields::LevelQuantity::Temperature, 2);
const int Humi2 = field(boardfields::LevelQuantity::Humidity, 2);
const int Heat3 = field(boardfields::LevelQuantity::HeaterTemperature, 3);

AlarmEvent alarm(int rule, AlarmEvent::State state = Raised, double value = 35)
{
    AlarmEvent e;
    e.rule = rule;
    e.state = state;
    e.value = value;
    e.since = QDateTime::currentMSecsSinceEpoch() - 300'000;
    e.at = e.since + 300'000;
    return e;
}

std::map<int, AlarmEvent> raised(const QList<int> &rules)
{
    std::map<int, AlarmEvent> events;
    for (int rule : rules)
        events[rule] = alarm(rule);
    return events;
}

// Answers each show at once, as the tray does; says whether it keeps a
// notification on screen and how long a title and text may be.
class Balloons : public DesktopNotifier
{
public:
    bool keeps = false;
    Limits limit{63, 255};
    QList<Notification> shown;

    bool show(const Notification &notification) override
    {
        shown << notification;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            if (std::exchange(m_pending, false))
                emit answered();
        });
        return true;
    }
    bool isPending() const override { return m_pending; }
    void withdraw(QDeadlineTimer) override { m_pending = false; }
    Limits limits() const override { return limit; }
    bool keepsOnScreen() const override { return keeps; }
    void click() { emit opened(); }

private:
    bool m_pending = false;
};

// A notifier on its own balloons, reminding every `reminderMs`.
struct Desk {
    Balloons *balloons;
    AlarmNotifier notifier;
    explicit Desk(int reminderMs, bool keeps = false)
        : balloons(new Balloons), notifier(std::unique_ptr<DesktopNotifier>(balloons), {})
    {
        balloons->keeps = keeps;
        notifier.setReminderMs(reminderMs);
    }
    QStringList summaries() const
    {
        QStringList all;
        for (const auto &shown : balloons->shown)
            all << shown.summary;
        return all;
    }
};
} // namespace

class tst_AlarmBalloons : public QObject
{
    Q_OBJECT
private slots:
    void shouldKeepTheTitleWholeWithinItsLimit_data();
    void shouldKeepTheTitleWholeWithinItsLimit();
    void shouldKeepWholeLinesOfTheText();
    void shouldRemindOfRaisedAlarmsUntilTheyClear();
    void shouldNotRemindWhereTheDesktopKeepsTheNotification();
    void shouldOpenTheAlarmsOnAClick();
};

void tst_AlarmBalloons::shouldKeepTheTitleWholeWithinItsLimit_data()
{
    QTest::addColumn<QList<int>>("rules");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("summary");
    QTest::newRow("one alarm, with its value")
        << QList<int>{Temp1} << 63 << "Alarm: LEVEL1 Temperature 35°C";
    QTest::newRow("two, with their values") << QList<int>{Temp1, AlarmRules::Silent} << 63
                                            << "2 alarms: LEVEL1 Temperature 35°C, Device silent";
    QTest::newRow("three, too long with values: by title")
        << QList<int>{Temp1, Humi1, AlarmRules::Silent} << 63
        << "3 alarms: LEVEL1 Temperature, LEVEL1 Humidity, Device silent";
    QTest::newRow("five: the first and how many more")
        << QList<int>{Temp1, Humi1, Temp2, Humi2, Heat3} << 63
        << "5 alarms: LEVEL1 Temperature, LEVEL1 Humidity and 3 more";
    QTest::newRow("no room for a title: how many") << QList<int>{Temp1, Humi1} << 30 << "2 alarms";
    QTest::newRow("one too long for its title: its first words")
        << QList<int>{Temp1} << 20 << "Alarm: LEVEL1…";
    QTest::newRow("no limit: every value")
        << QList<int>{Temp1, Humi1, Temp2, Humi2, Heat3} << 0
        << "5 alarms: LEVEL1 Temperature 35°C, LEVEL1 Humidity 35%, LEVEL2 Temperature 35°C, "
           "LEVEL2 Humidity 35%, LEVEL3 Heater temperature 35°C";
}

void tst_AlarmBalloons::shouldKeepTheTitleWholeWithinItsLimit()
{
    QFETCH(QList<int>, rules);
    QFETCH(int, limit);
    QFETCH(QString, summary);
    const AlarmNotice notice = AlarmNotice::of(raised(rules), {}, AlarmRules{}, {limit, 0});
    QCOMPARE(notice.summary, summary);
    QVERIFY(limit == 0 || notice.summary.size() <= limit);
    // The details stay in the text, every one of them.
    QCOMPARE(notice.body.count(u'\n'), rules.size() - 1);

    // The clearing's title keeps within it too.
    std::vector<AlarmEvent> cleared;
    for (int rule : rules)
        cleared.push_back(alarm(rule, Cleared, 25));
    const AlarmNotice clearing = AlarmNotice::of({}, cleared, AlarmRules{}, {limit, 0});
    QVERIFY2(clearing.summary.startsWith("Cleared"), qPrintable(clearing.summary));
    QVERIFY2(limit == 0 || clearing.summary.size() <= limit, qPrintable(clearing.summary));
}

void tst_AlarmBalloons::shouldKeepWholeLinesOfTheText()
{
    const QList<int> rules{Temp1, Humi1, Temp2, Humi2, Heat3};
    const AlarmNotice whole = AlarmNotice::of(raised(rules), {}, AlarmRules{});
    const QStringList lines = whole.body.split(u'\n');
    QCOMPARE(lines.size(), rules.size());
    QVERIFY(whole.body.size() > 255); // what the test is about: too long for a balloon

    const AlarmNotice notice = AlarmNotice::of(raised(rules), {}, AlarmRules{}, {63, 255});
    QVERIFY2(notice.body.size() <= 255, qPrintable(notice.body));
    QStringList kept = notice.body.split(u'\n');
    const QString more = kept.takeLast();
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept, lines.first(kept.size())); // whole lines, in order
    QCOMPARE(more, QStringLiteral("%1 more on the Alarms page.").arg(lines.size() - kept.size()));
}

void tst_AlarmBalloons::shouldRemindOfRaisedAlarmsUntilTheyClear()
{
    Desk desk(300);
    desk.notifier.notify(alarm(Temp1), AlarmRules{});
    QTRY_COMPARE_WITH_TIMEOUT(desk.balloons->shown.size(), 3, 20000);
    QCOMPARE(desk.summaries(), QStringList(3, "Alarm: LEVEL1 Temperature 35°C"));
    QVERIFY(desk.balloons->shown.last().critical);

    desk.notifier.notify(alarm(Temp1, Cleared, 25), AlarmRules{});
    QTRY_VERIFY_WITH_TIMEOUT(desk.summaries().last().startsWith("Cleared: "), 20000);
    const qsizetype shown = desk.balloons->shown.size();
    // Another desk with an alarm still raised is the clock: once it has
    // reminded twice, the cleared one had time to remind as often.
    Desk clock(300);
    clock.notifier.notify(alarm(Humi1), AlarmRules{});
    QTRY_COMPARE_WITH_TIMEOUT(clock.balloons->shown.size(), 3, 20000);
    QCOMPARE(desk.balloons->shown.size(), shown);
}

void tst_AlarmBalloons::shouldNotRemindWhereTheDesktopKeepsTheNotification()
{
    Desk kept(300, true);
    kept.notifier.notify(alarm(Temp1), AlarmRules{});
    QTRY_COMPARE_WITH_TIMEOUT(kept.balloons->shown.size(), 1, 20000);
    Desk clock(300);
    clock.notifier.notify(alarm(Humi1), AlarmRules{});
    QTRY_COMPARE_WITH_TIMEOUT(clock.balloons->shown.size(), 3, 20000);
    QCOMPARE(kept.balloons->shown.size(), 1);
}

void tst_AlarmBalloons::shouldOpenTheAlarmsOnAClick()
{
    Desk desk(AlarmNotifier::ReminderMs);
    QSignalSpy opened(&desk.notifier, &AlarmNotifier::opened);
    desk.notifier.notify(alarm(Temp1), AlarmRules{});
    QTRY_COMPARE(desk.balloons->shown.size(), 1);
    desk.balloons->click();
    QCOMPARE(opened.size(), 1);
}

QTEST_GUILESS_MAIN(tst_AlarmBalloons)
#include "tst_AlarmBalloons.moc"

// When alarms are raised and cleared, as scripts of what the monitor sees
// over time. The script's clock stands in for the timer the monitor arms at
// nextDue(): between two steps, everything due is advanced in order.
#include "AlarmTracker.h"

#include <QTest>

namespace
{
constexpr qint64 Wall0 = 1'765'000'000'000;
const boardfields::FieldId Temp =
    boardfields::levelField(boardfields::LevelQuantity::Temperature, 1); // band 22 to 30

QString ruleName(int rule)
{
    if (rule == AlarmRules::Silent)
        return QStringLiteral("silent");
    if (rule == AlarmRules::Lost)
        return QStringLiteral("lost");
    return QString::fromUtf16(boardfields::info(boardfields::FieldId(rule)).name);
}

// Runs a script: "T action [argument]" steps at T seconds of the monotonic
// clock, in order. Actions: start, stop, lost, back, line (a report line),
// temp V (LEVEL1's temperature, with its line), temps V1/V2 EVERY UNTIL (the
// temperature alternating every EVERY seconds up to UNTIL), jump S (the wall
// clock moves by S seconds), off (the temperature's rule switched off), end.
QStringList run(const QStringList &script)
{
    QStringList events;
    qint64 wallOffset = 0;
    const auto wall = [&](qint64 mono) { return Wall0 + mono + wallOffset; };
    AlarmTracker tracker(AlarmRules{}, [&](const AlarmEvent &event) {
        events << QStringLiteral("%1 %2 since %3 value %4%5")
                      .arg(event.state == AlarmEvent::State::Raised ? "raised" : "cleared",
                           ruleName(event.rule))
                      .arg(double(event.since - Wall0) / 1000)
                      .arg(event.value)
                      .arg(event.stopped ? " (stopped)" : "")
                      .prepend(QStringLiteral("%1 ").arg(double(event.at - Wall0) / 1000));
    });
    qint64 now = 0;
    const auto until = [&](qint64 mono) {
        while (tracker.nextDue() && *tracker.nextDue() <= mono) {
            now = *tracker.nextDue();
            tracker.advance(now, wall(now));
        }
        now = mono;
    };
    for (const QString &step : script) {
        const QStringList words = step.split(u' ');
        until(words[0].toLongLong() * 1000);
        const QString action = words.value(1);
        if (action == "start")
            tracker.started(now, wall(now));
        else if (action == "stop")
            tracker.stopped(now, wall(now));
        else if (action == "lost")
            tracker.lost(now, wall(now));
        else if (action == "back")
            tracker.back(now, wall(now));
        else if (action == "line")
            tracker.reportLine(now, wall(now));
        else if (action == "temp") {
            tracker.reading(Temp, words[2].toDouble(), now, wall(now));
            tracker.reportLine(now, wall(now));
        } else if (action == "temps") {
            const QStringList values = words[2].split(u'/');
            const qint64 every = words[3].toLongLong() * 1000, last = words[4].toLongLong() * 1000;
            for (qint64 t = now, i = 0; t <= last; t += every, ++i) {
                until(t);
                tracker.reading(Temp, values[int(i % 2)].toDouble(), t, wall(t));
                tracker.reportLine(t, wall(t));
            }
        } else if (action == "jump") {
            wallOffset += words[2].toLongLong() * 1000;
        } else if (action == "off") {
            AlarmRules rules;
            rules.bands[Temp].on = false;
            tracker.setRules(rules, wall(now));
        }
    }
    return events;
}
} // namespace

class tst_AlarmTracker : public QObject
{
    Q_OBJECT
private slots:
    void shouldRaiseAndClearAsTheRulesSay_data();
    void shouldRaiseAndClearAsTheRulesSay();
};

void tst_AlarmTracker::shouldRaiseAndClearAsTheRulesSay_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("insideTheBand")
        << QStringList{"0 start", "0 temps 22/29.9 10 900", "900 end"} << QStringList{};
    // The band is 22 up to, not including, 30.
    QTest::newRow("atTheUpperEdgeForTheDelay")
        << QStringList{"0 start", "0 temps 30/30 10 400", "400 end"}
        << QStringList{"300 raised LblTemp1 since 0 value 30"};
    QTest::newRow("outForLessThanTheDelay")
        << QStringList{"0 start", "0 temps 21.9/21.9 10 290", "295 temps 25/25 10 600", "600 end"}
        << QStringList{};
    QTest::newRow("clearedAfterAMinuteBackInside")
        << QStringList{"0 start", "0 temps 31/31 10 390", "400 temps 25/25 10 600", "600 end"}
        << QStringList{"300 raised LblTemp1 since 0 value 31",
                       "460 cleared LblTemp1 since 0 value 25"};
    QTest::newRow("outAgainWithinTheMinute")
        << QStringList{"0 start",     "0 temps 31/31 10 390",   "400 temps 25/25 10 420",
                       "430 temp 31", "440 temps 25/25 10 600", "600 end"}
        << QStringList{"300 raised LblTemp1 since 0 value 31",
                       "500 cleared LblTemp1 since 0 value 25"};
    // Across the edge every second for ten minutes: one alarm, one clear.
    QTest::newRow("wobblingAcrossTheEdge")
        << QStringList{"0 start", "0 temps 30.1/29.9 1 600", "601 temps 25/25 10 800", "800 end"}
        << QStringList{"300 raised LblTemp1 since 0 value 30.1",
                       "661 cleared LblTemp1 since 0 value 25"};
    QTest::newRow("silent") << QStringList{"0 start", "0 line", "10 line", "50 line", "60 end"}
                            << QStringList{"40 raised silent since 10 value 0",
                                           "50 cleared silent since 10 value 0"};
    QTest::newRow("silentFromTheStart")
        << QStringList{"5 start", "100 end"} << QStringList{"35 raised silent since 5 value 0"};
    QTest::newRow("notSilentWhileStopped")
        << QStringList{"0 start", "0 line", "20 stop", "200 end"} << QStringList{};
    QTest::newRow("stopClearsSilence")
        << QStringList{"0 start", "0 line", "45 stop", "200 end"}
        << QStringList{"30 raised silent since 0 value 0",
                       "45 cleared silent since 0 value 0 (stopped)"};
    // Lost at once; silence is not told besides; it counts again from the return.
    QTest::newRow("lostAndBack") << QStringList{"0 start", "0 line", "5 lost", "100 back",
                                                "200 end"}
                                 << QStringList{"5 raised lost since 5 value 0",
                                                "100 cleared lost since 5 value 0",
                                                "130 raised silent since 100 value 0"};
    QTest::newRow("stopWhileLost")
        << QStringList{"0 start", "5 lost", "8 stop", "200 end"}
        << QStringList{"5 raised lost since 5 value 0", "8 cleared lost since 5 value 0 (stopped)"};
    // Nothing new is heard while lost or stopped: what was out of band when
    // last heard raises nothing, and a raised alarm clears only on fresh readings.
    QTest::newRow("lostBeforeTheDelay")
        << QStringList{"0 start", "0 temps 31/31 10 100", "105 lost", "400 end"}
        << QStringList{"105 raised lost since 105 value 0"};
    QTest::newRow("stoppedBeforeTheDelay")
        << QStringList{"0 start", "0 temps 31/31 10 100", "120 stop", "500 end"} << QStringList{};
    QTest::newRow("raisedThroughALoss")
        << QStringList{"0 start",
                       "0 temps 31/31 10 390",
                       "395 temps 25/25 10 420",
                       "425 lost",
                       "430 back",
                       "430 temps 25/25 10 600",
                       "600 end"}
        << QStringList{"300 raised LblTemp1 since 0 value 31", "425 raised lost since 425 value 0",
                       "430 cleared lost since 425 value 0",
                       "490 cleared LblTemp1 since 0 value 25"};
    // The wall clock set back an hour in the middle: the delay still takes 5 minutes.
    QTest::newRow("wallClockSetBack")
        << QStringList{"0 start", "0 temps 31/31 10 100", "100 jump -3600",
                       "110 temps 31/31 10 400", "400 end"}
        << QStringList{"-3300 raised LblTemp1 since 0 value 31"};
    QTest::newRow("ruleSwitchedOff") << QStringList{"0 start", "0 temps 31/31 10 390", "395 off",
                                                    "400 temps 31/31 10 900", "900 end"}
                                     << QStringList{"300 raised LblTemp1 since 0 value 31",
                                                    "395 cleared LblTemp1 since 0 value 31"};
}

void tst_AlarmTracker::shouldRaiseAndClearAsTheRulesSay()
{
    QFETCH(QStringList, script);
    QFETCH(QStringList, events);
    const QStringList told = run(script);
    QVERIFY2(told == events, qPrintable(told.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(tst_AlarmTracker)
#include "tst_AlarmTracker.moc"

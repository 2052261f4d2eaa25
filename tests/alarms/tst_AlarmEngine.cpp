// The alarm rules at work with real timers (delays shortened to a fraction
// of a second): deliveries as the receive path makes them raise and clear,
// silence is noticed without any delivery, and no timer runs while nothing
// is pending.
#include "AlarmEngine.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

namespace
{
const boardfields::FieldId Temp =
    boardfields::levelField(boardfields::LevelQuantity::Temperature, 1); // band 22 to 30
const boardfields::FieldId Fan = boardfields::levelField(boardfields::LevelQuantity::Fan, 1);

void deliver(AlarmEngine &engine, std::optional<double> temp)
{
    engine.beginWrites(QDateTime::currentMSecsSinceEpoch());
    if (temp)
        engine.readingWritten(Temp, *temp);
    else
        engine.markWritten(Fan, true); // a report line whose reading did not change
    engine.endWrites();
}

AlarmRules quick(bool silentOn)
{
    AlarmRules rules;
    rules.delayMs = 300;
    rules.clearMs = 300;
    rules.silentMs = 400;
    rules.silentOn = silentOn;
    return rules;
}
} // namespace

class tst_AlarmEngine : public QObject
{
    Q_OBJECT
private slots:
    void shouldRaiseAfterTheDelayAndClearAfterTheHold();
    void shouldNoticeSilenceWithoutADelivery();
    void shouldRunNoTimerWhileNothingIsPending();
};

void tst_AlarmEngine::shouldRaiseAfterTheDelayAndClearAfterTheHold()
{
    AlarmEngine engine(quick(false));
    QSignalSpy raised(&engine, &AlarmEngine::raised);
    QSignalSpy cleared(&engine, &AlarmEngine::cleared);
    engine.started();
    const qint64 outSince = QDateTime::currentMSecsSinceEpoch();
    deliver(engine, 31); // once: the timer, not another delivery, raises it
    QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 5000);
    const auto event = raised.front().front().value<AlarmEvent>();
    QCOMPARE(event.rule, int(Temp));
    QCOMPARE(event.value, 31.0);
    QVERIFY(event.since >= outSince && event.at - event.since >= 300);
    QVERIFY(engine.tracker().isRaised(Temp));

    deliver(engine, 25);
    QTRY_COMPARE_WITH_TIMEOUT(cleared.size(), 1, 5000);
    QCOMPARE(cleared.front().front().value<AlarmEvent>().value, 25.0);
    QCOMPARE(raised.size(), 1);
}

void tst_AlarmEngine::shouldNoticeSilenceWithoutADelivery()
{
    AlarmEngine engine(quick(true));
    QSignalSpy raised(&engine, &AlarmEngine::raised);
    QSignalSpy cleared(&engine, &AlarmEngine::cleared);
    engine.started();
    deliver(engine, std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 5000);
    QCOMPARE(raised.front().front().value<AlarmEvent>().rule, AlarmRules::Silent);
    deliver(engine, std::nullopt); // a report line: the device speaks again
    QCOMPARE(cleared.size(), 1);
    engine.stopped();
    QVERIFY(!engine.isTimerArmed()); // stopped: silence is no longer watched
}

void tst_AlarmEngine::shouldRunNoTimerWhileNothingIsPending()
{
    AlarmEngine engine(quick(false));
    engine.started();
    for (double temp : {25.0, 26.0, 29.9})
        deliver(engine, temp);
    QVERIFY(!engine.isTimerArmed());
    deliver(engine, 31);
    QVERIFY(engine.isTimerArmed()); // the delay is pending
    deliver(engine, 25);
    QVERIFY(engine.isTimerArmed()); // and so is the end of the episode
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isTimerArmed(), 5000);
}

QTEST_GUILESS_MAIN(tst_AlarmEngine)
#include "tst_AlarmEngine.moc"

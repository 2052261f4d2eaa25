// The --on-alarm command, run for real with /bin/sh: the details reach it in
// its environment only, whatever a device sent; one runs at a time, in
// order; one that hangs is ended; a failure is told once.
#include "AlarmCommand.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace
{
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

AlarmCommand::Details details(const QString &text, bool raised = true)
{
    return {
        raised, QStringLiteral("LblTemp3"), QStringLiteral("31.5"),
        QDateTime(QDate(2026, 12, 15), QTime(8, 30), Qt::OffsetFromUTC, 3600).toMSecsSinceEpoch(),
        text};
}
} // namespace

class tst_AlarmCommand : public QObject
{
    Q_OBJECT
private slots:
    void shouldPassTheDetailsInTheEnvironmentOnly_data();
    void shouldPassTheDetailsInTheEnvironmentOnly();
    void shouldRunOneAtATimeInOrder();
    void shouldEndACommandThatHangsAndTellFailuresOnce();
    void shouldEndWhatTheCommandStartedWithIt_data();
    void shouldEndWhatTheCommandStartedWithIt();
    void shouldRunTheNextWhileAFailureIsBeingTold();
};

void tst_AlarmCommand::shouldPassTheDetailsInTheEnvironmentOnly_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "LEVEL3 temperature 31.5 °C is above its band (22 to 30)";
    QTest::newRow("quotes") << "it's \"hot\" ' \" \\";
    QTest::newRow("substitution") << "$(touch PWNED) `touch PWNED` ${HOME}";
    QTest::newRow("lines") << "first\nsecond; touch PWNED\n&& touch PWNED |";
}

void tst_AlarmCommand::shouldPassTheDetailsInTheEnvironmentOnly()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path())); // where a command run from the text would touch
    const QString command =
        QStringLiteral("cd '%1' && printf '%s' \"$VESK_ALARM_TEXT\" > text && "
                       "printf '%s|%s|%s|%s' \"$VESK_ALARM_STATE\" \"$VESK_ALARM_FIELD\" "
                       "\"$VESK_ALARM_VALUE\" \"$VESK_ALARM_SINCE\" > rest")
            .arg(dir.path());
    QStringList told;
    AlarmCommand alarm(command, [&](const QString &message) { told << message; });
    alarm.post(details(text));
    QTRY_VERIFY_WITH_TIMEOUT(alarm.isIdle() && QFile::exists(dir.filePath("rest")), 10000);
    QCOMPARE(QString::fromUtf8(contents(dir.filePath("text"))), text);
    const QByteArray rest = contents(dir.filePath("rest"));
    QVERIFY2(rest.startsWith("raised|LblTemp3|31.5|2026-12-15T"), rest.constData());
    QCOMPARE(QDateTime::fromString(QString::fromUtf8(rest.split('|').last()), Qt::ISODateWithMs)
                 .toMSecsSinceEpoch(),
             details(text).since);
    QVERIFY(!QFile::exists(dir.filePath("PWNED")));
    QVERIFY(told.isEmpty());
}

void tst_AlarmCommand::shouldRunOneAtATimeInOrder()
{
    QTemporaryDir dir;
    // A lock folder that two commands at once would both want.
    const QString command =
        QStringLiteral("cd '%1' && { mkdir lock 2>/dev/null || echo overlap >> log; } && "
                       "sleep 0.05 && echo \"$VESK_ALARM_STATE $VESK_ALARM_TEXT\" >> log && "
                       "rmdir lock")
            .arg(dir.path());
    QStringList told;
    AlarmCommand alarm(command, [&](const QString &message) { told << message; });
    QByteArray expected;
    for (int i = 0; i < 6; ++i) {
        alarm.post(details(QString::number(i), i % 2 == 0));
        expected += (i % 2 == 0 ? "raised " : "cleared ") + QByteArray::number(i) + '\n';
    }
    QTRY_VERIFY_WITH_TIMEOUT(alarm.isIdle(), 20000);
    QCOMPARE(contents(dir.filePath("log")), expected);
    QVERIFY(told.isEmpty());
}

void tst_AlarmCommand::shouldEndACommandThatHangsAndTellFailuresOnce()
{
    QStringList told;
    {
        AlarmCommand hanging(QStringLiteral("sleep 60"),
                             [&](const QString &message) { told << message; });
        hanging.setTimeoutMs(300);
        QElapsedTimer clock;
        clock.start();
        hanging.post(details(QStringLiteral("a")));
        hanging.post(details(QStringLiteral("b"), false));
        QTRY_VERIFY_WITH_TIMEOUT(hanging.isIdle(), 20000);
        QVERIFY(clock.elapsed() < 20000); // ended, not waited for (60 s each)
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.front().contains("did not end within 0.3 s and was ended"),
             qPrintable(told.front()));

    told.clear();
    AlarmCommand failing(QStringLiteral("exit 3"),
                         [&](const QString &message) { told << message; });
    failing.post(details(QStringLiteral("a")));
    failing.post(details(QStringLiteral("b"), false));
    QTRY_VERIFY_WITH_TIMEOUT(failing.isIdle(), 10000);
    QCOMPARE(told, QStringList{"The alarm command \"exit 3\" failed (exit code 3)."});
}

void tst_AlarmCommand::shouldEndWhatTheCommandStartedWithIt_data()
{
    QTest::addColumn<bool>("programEnds"); // else the command runs out of time
    QTest::newRow("timed out") << false;
    QTest::newRow("program ends") << true;
}

// A command whose own child would outlive it: the child ends with it.
void tst_AlarmCommand::shouldEndWhatTheCommandStartedWithIt()
{
    QFETCH(bool, programEnds);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("child");
    const auto alive = [](const QByteArray &pid) { // running, not a zombie left to init
        const QByteArray stat = contents("/proc/" + QString::fromLatin1(pid) + "/stat");
        return stat != "<none>" && !stat.contains(") Z ");
    };
    QByteArray child;
    {
        AlarmCommand command(
            QStringLiteral("trap '' TERM; sleep 60 & echo $! > '%1'; wait").arg(pidFile), {});
        command.setTimeoutMs(programEnds ? 60'000 : 500);
        command.post(details(QStringLiteral("a")));
        QTRY_VERIFY(QFile::exists(pidFile) && !contents(pidFile).trimmed().isEmpty());
        child = contents(pidFile).trimmed();
        QVERIFY(alive(child));
        if (!programEnds)
            QTRY_VERIFY_WITH_TIMEOUT(command.isIdle(), 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 5000);
}

// The window tells a failure in a box that waits for the user; the alarms
// behind it must not wait with it.
void tst_AlarmCommand::shouldRunTheNextWhileAFailureIsBeingTold()
{
    QTemporaryDir dir;
    const QString log = dir.filePath("log");
    bool bothRanWhileTelling = false;
    AlarmCommand failing(
        QStringLiteral("echo \"$VESK_ALARM_TEXT\" >> '%1'; exit 1").arg(log), [&](const QString &) {
            bothRanWhileTelling =
                QTest::qWaitFor([&] { return contents(log).count('\n') == 2; }, 5000);
        });
    failing.post(details(QStringLiteral("a")));
    failing.post(details(QStringLiteral("b"), false));
    QTRY_VERIFY_WITH_TIMEOUT(failing.isIdle(), 10000);
    QVERIFY(bothRanWhileTelling);
}

QTEST_GUILESS_MAIN(tst_AlarmCommand)
#include "tst_AlarmCommand.moc"

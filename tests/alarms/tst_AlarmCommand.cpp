// The --on-alarm command, run for real with /bin/sh: the details reach it in
// its environment only, whatever a device sent; one runs at a time, in
// order; one that hangs is ended; a failure is told once; what it writes is
// passed on, bounded; what it leaves running is ended.
#include "AlarmCommand.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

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
    void shouldRunTheReadmeExamples_data();
    void shouldRunTheReadmeExamples();
    void shouldPassOnWhatItWritesBounded_data();
    void shouldPassOnWhatItWritesBounded();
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
    auto back = qScopeGuard([previous = QDir::currentPath()] { QDir::setCurrent(previous); });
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
    QTest::addColumn<QString>("script"); // %1: where it writes its child's pid
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("programEnds");
    const QString waits = QStringLiteral("trap '' TERM; sleep 60 & echo $! > '%1'; wait");
    QTest::newRow("timed out") << waits << 500 << false;
    QTest::newRow("program ends") << waits << 60'000 << true;
    QTest::newRow("shell ended, child left behind")
        << QStringLiteral("sleep 60 & echo $! > '%1'") << 60'000 << false;
    QTest::newRow("shell ended, child ignores TERM")
        << QStringLiteral("(trap '' TERM; exec sleep 60) & echo $! > '%1'") << 60'000 << false;
    // Out of the command's group: a session of its own, as a daemon makes.
    const QString ownSession =
        QStringLiteral("setsid sh -c 'echo $$ > \"$0\"; exec sleep 1000' '%1' &");
    QTest::newRow("own session") << ownSession << 60'000 << false;
    QTest::newRow("own session, program ends") << ownSession << 60'000 << true;
    QTest::newRow("own session, shell waits, timed out")
        << QStringLiteral("setsid sh -c 'echo $$ > \"$0\"; exec sleep 1000' '%1' & sleep 60")
        << 500 << false;
    QTest::newRow("own session, forked") // setsid -f forks even where it need not
        << QStringLiteral("setsid -f sh -c 'echo $$ > \"$0\"; exec sleep 1000' '%1'") << 60'000
        << false;
    QTest::newRow("own session, ignores TERM")
        << QStringLiteral("setsid sh -c 'trap \"\" TERM; echo $$ > \"$0\"; exec sleep 1000' "
                          "'%1' &")
        << 60'000 << false;
    // Fork, setsid, fork again, the middle one ends: the classic daemon.
    const QString daemon =
        QStringLiteral("setsid sh -c '(exec sleep 1000) & echo $! > \"$0\"' '%1' &");
    QTest::newRow("daemon") << daemon << 60'000 << false;
    QTest::newRow("daemon, program ends") << daemon << 60'000 << true;
    // A daemon that runs on with a worker of its own: the worker is its child.
    QTest::newRow("daemon's worker")
        << QStringLiteral("setsid sh -c '(exec sleep 1000) & echo $! > \"$0\"; exec sleep 1000' "
                          "'%1' &")
        << 60'000 << false;
}

// A command whose own child would outlive it: the child ends with it, or a
// moment after a shell that did not wait for it, also one that left the
// command's session; it is reaped, never left a zombie. Children of the
// program's own that no command started are left as they are.
void tst_AlarmCommand::shouldEndWhatTheCommandStartedWithIt()
{
    QFETCH(QString, script);
    QFETCH(int, timeoutMs);
    QFETCH(bool, programEnds);
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("child");
    const auto alive = [](const QByteArray &pid) {
        const QByteArray stat = contents("/proc/" + QString::fromLatin1(pid) + "/stat");
        return stat != "<none>" && !stat.contains(") Z ");
    };
    const auto gone = [](const QByteArray &pid) { // a zombie is not gone
        return !QFileInfo::exists("/proc/" + QString::fromLatin1(pid));
    };
    QProcess running, ending; // the program's own, one ending by itself meanwhile
    running.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
    ending.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1; exit 7")});
    QVERIFY(running.waitForStarted() && ending.waitForStarted());
    auto stopRunning = qScopeGuard([&] {
        running.kill();
        running.waitForFinished();
    });
    QByteArray child;
    auto killChild = qScopeGuard([&] { // a failure leaves nothing running
        if (!child.isEmpty() && alive(child))
            ::kill(pid_t(child.toInt()), SIGKILL);
    });
    QStringList told;
    {
        AlarmCommand command(script.arg(pidFile), [&](const QString &message) { told << message; });
        command.setTimeoutMs(timeoutMs);
        command.post(details(QStringLiteral("a")));
        QTRY_VERIFY(QFile::exists(pidFile) && contents(pidFile).endsWith('\n'));
        child = contents(pidFile).trimmed();
        QVERIFY(alive(child));
        if (!programEnds) {
            QTRY_VERIFY_WITH_TIMEOUT(command.isIdle(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(gone(child), 5000);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(gone(child), 5000);
    QCOMPARE(told.size(), timeoutMs < 1000 ? 1 : 0); // a child ended after its shell is no failure
    QCOMPARE(running.state(), QProcess::Running);
    // Reaped by its QProcess, which tells how it ended.
    QTRY_COMPARE_WITH_TIMEOUT(ending.state(), QProcess::NotRunning, 5000);
    QCOMPARE(ending.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ending.exitCode(), 7);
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

// The README's examples, run with stand-ins for mail and curl that record
// their arguments and read their standard input to its end, as the real
// ones do when no body is piped: none may wait for input that never comes.
void tst_AlarmCommand::shouldRunTheReadmeExamples_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("recorded");
    QTest::newRow("mail with a body")
        << QStringLiteral(
               "printf \"%s\\n\" \"$VESK_ALARM_TEXT\" | mail -s \"VESK $VESK_ALARM_STATE: "
               "$VESK_ALARM_FIELD\" me@example.org")
        << QByteArray("mail -s VESK raised: LblTemp3 me@example.org\nLEVEL3 is hot\n");
    QTest::newRow("mail without a body")
        << QStringLiteral("mail -s \"VESK $VESK_ALARM_TEXT\" me@example.org")
        << QByteArray("mail -s VESK LEVEL3 is hot me@example.org\n");
    QTest::newRow("curl to ntfy")
        << QStringLiteral("curl -s -d \"$VESK_ALARM_TEXT\" https://ntfy.sh/my-cabinet")
        << QByteArray("curl -s -d LEVEL3 is hot https://ntfy.sh/my-cabinet\n");
}

void tst_AlarmCommand::shouldRunTheReadmeExamples()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, recorded);
    QTemporaryDir bin;
    const QString record = bin.filePath("record");
    for (const char *program : {"mail", "curl"}) {
        QFile standIn(bin.filePath(QLatin1String(program)));
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        standIn.write(
            QStringLiteral("#!/bin/sh\n{ echo \"$(basename \"$0\") $*\"; cat; } >> '%1'\n")
                .arg(record)
                .toUtf8());
        standIn.close();
        QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    QStringList told;
    AlarmCommand alarm(command, [&](const QString &message) { told << message; });
    alarm.setTimeoutMs(5000); // a command waiting for its input is told, not waited for
    alarm.post(details(QStringLiteral("LEVEL3 is hot")));
    QTRY_VERIFY_WITH_TIMEOUT(alarm.isIdle(), 10000);
    QCOMPARE(told, QStringList());
    QCOMPARE(contents(record), recorded);
}

void tst_AlarmCommand::shouldPassOnWhatItWritesBounded_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QStringList>("told");
    const QString lead = QStringLiteral("Alarm command (LblTemp3 raised): ");
    QTest::newRow("standard output") << "echo sent" << QStringList{lead + "sent"} << QStringList();
    QTest::newRow("failure quotes its last error line")
        << "echo first >&2; echo 'mail: not found' >&2; exit 127"
        << QStringList{lead + "first", lead + "mail: not found"}
        << QStringList{"The alarm command \"echo first >&2; echo 'mail: not found' >&2; exit "
                       "127\" failed (exit code 127): mail: not found."};
    QTest::newRow("a program that is not there")
        << "no-such-program-here"
        << QStringList{lead + "/bin/sh: 1: no-such-program-here: not found"}
        << QStringList{"The alarm command \"no-such-program-here\" failed (exit code 127): "
                       "/bin/sh: 1: no-such-program-here: not found."};
    QStringList twenty;
    for (int i = 1; i <= AlarmCommand::ShownLines; ++i)
        twenty << lead + QString::number(i);
    QTest::newRow("many lines") << "seq 1 100"
                                << twenty + QStringList{lead + "80 more lines not shown"}
                                << QStringList();
    QTest::newRow("an endless line") << "head -c 100000 /dev/zero | tr '\\0' a; echo; echo after"
                                     << QStringList{lead + QString(AlarmCommand::ShownBytes, u'a'),
                                                    lead + "1 more line not shown"}
                                     << QStringList();
    QTest::newRow("control codes")
        << "printf 'a\\033]0;title\\007b\\000c\\r\\n'"
        << QStringList{lead + "a\\x1b]0;title\\x07b\\x00c"} << QStringList();
}

void tst_AlarmCommand::shouldPassOnWhatItWritesBounded()
{
    QFETCH(QString, command);
    QFETCH(QStringList, output);
    QFETCH(QStringList, told);
    // The system's own tools only: a folder of PATH the user may not
    // search would turn "not found" into "Permission denied".
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/usr/bin:/bin");
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    QStringList shown, toldNow;
    AlarmCommand alarm(command, [&](const QString &message) { toldNow << message; });
    alarm.setOutputHandler([&](const QString &line) { shown << line; });
    alarm.post(details(QStringLiteral("hot")));
    QTRY_VERIFY_WITH_TIMEOUT(alarm.isIdle(), 10000);
    QCOMPARE(shown, output);
    QCOMPARE(toldNow, told);
}

QTEST_GUILESS_MAIN(tst_AlarmCommand)
#include "tst_AlarmCommand.moc"

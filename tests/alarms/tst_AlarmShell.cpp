// The --on-alarm command through the system's own shell, with lines that
// both /bin/sh and cmd.exe read alike: what it writes is passed on, led by
// its alarm, and a failure is told with its exit code.
#include "AlarmCommand.h"

#include <QTest>

class tst_AlarmShell : public QObject
{
    Q_OBJECT
private slots:
    void shouldRunWithTheSystemsShell_data();
    void shouldRunWithTheSystemsShell();
};

void tst_AlarmShell::shouldRunWithTheSystemsShell_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QStringList>("told");

    QTest::newRow("writes") << "echo hello" << QStringList{"Alarm command (LblTemp3 raised): hello"}
                            << QStringList{};
    QTest::newRow("fails") << "exit 3" << QStringList{}
                           << QStringList{"The alarm command \"exit 3\" failed (exit code 3)."};
    QTest::newRow("writes, then fails")
        << "echo gone&& exit 4" << QStringList{"Alarm command (LblTemp3 raised): gone"}
        << QStringList{"The alarm command \"echo gone&& exit 4\" failed (exit code 4)."};
}

void tst_AlarmShell::shouldRunWithTheSystemsShell()
{
    QFETCH(QString, command);
    QFETCH(QStringList, output);
    QFETCH(QStringList, told);
    QStringList messages;
    QStringList lines;
    AlarmCommand alarm(command, [&](const QString &message) { messages.append(message); });
    alarm.setOutputHandler([&](const QString &line) { lines.append(line.trimmed()); });
    alarm.post(
        {true, QStringLiteral("LblTemp3"), QStringLiteral("31.5"), 0, QStringLiteral("hot")});
    QTRY_VERIFY_WITH_TIMEOUT(alarm.isIdle(), 20000);
    QTRY_COMPARE(messages, told);
    QCOMPARE(lines, output);
}

QTEST_GUILESS_MAIN(tst_AlarmShell)
#include "tst_AlarmShell.moc"

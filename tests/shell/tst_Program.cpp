// The program as a user starts it: its command line without a display, the
// port it remembers between runs, and the signals that end it (as closing
// its window does: both logs complete, port and lock file released). Real
// processes of the built program on real pseudo-terminals.
#include "FileContents.h"
#include "LineLog.h"
#include "LinuxPortAccess.h"
#include "MqttBroker.h"
#include "PtyDevice.h"
#include "SessionBus.h"
#include "StandInNotifications.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>

namespace
{
QString lockFileOf(const PtyDevice &device)
{
    return linuxport::LockFile::fileFor(QFileInfo(device.path()).canonicalFilePath());
}

// The monitor with its configuration in a folder of the test's.
struct Monitor {
    QProcess process;
    Monitor(const QString &configFolder, const QStringList &arguments,
            std::function<void()> inChild = {})
    {
        if (inChild)
            process.setChildProcessModifier(inChild);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", configFolder);
        environment.insert("XDG_DATA_HOME", configFolder); // the history stores too
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(VESK_MONITOR, arguments);
    }
    ~Monitor()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Ends it with the signal (sent `times` over); true when it ended by
    // itself within 2 s.
    bool endWith(int signalNumber, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            ::kill(pid_t(process.processId()), signalNumber);
        return process.waitForFinished(2000) && process.exitStatus() == QProcess::NormalExit;
    }
};

QByteArray reportLines(int from, int count)
{
    QByteArray lines;
    for (int i = from; i < from + count; ++i)
        lines += "LEVEL1: temp:" + QByteArray::number(200 + i) + " humi: 600 Fan on\r\n";
    return lines;
}
} // namespace

class tst_Program : public QObject
{
    Q_OBJECT
private slots:
    void shouldAnswerWithoutADisplay_data();
    void shouldAnswerWithoutADisplay();
    void shouldRefuseFoldersUnderAnUnsetHome_data();
    void shouldRefuseFoldersUnderAnUnsetHome();
    void shouldEndOnASignalAsOnClose_data();
    void shouldEndOnASignalAsOnClose();
    void shouldRememberThePortThatOpened();
    void shouldLeaveAnIgnoredHangupIgnored();
    void shouldKeepEveryReadingButTheLastSecondThroughAKill();
    void shouldStoreNothingWithoutTheStore();
    void shouldMakeNoStoreForAPortThatNeverOpened_data();
    void shouldMakeNoStoreForAPortThatNeverOpened();
    void shouldRefuseToImportWhatIsNoReadingLog_data();
    void shouldBringTheWindowOfThePortForward_data();
    void shouldBringTheWindowOfThePortForward();
    void shouldRefuseToImportWhatIsNoReadingLog();
    void shouldRunTheAlarmCommandWhenAReadingStaysOutOfItsBand();
    void shouldRaiseWithinASecondOfTheDelayOnTheSimulator();
    void shouldTellNoAllClearWhenItEnds();
    void shouldEndWhatTheAlarmCommandLeftRunningAtItsEnd_data();
    void shouldEndWhatTheAlarmCommandLeftRunningAtItsEnd();
    void shouldWithdrawItsNotificationOnASignal_data();
    void shouldWithdrawItsNotificationOnASignal();
    void shouldRefuseADelayThatIsNoNumber();
    void shouldRecordWithoutADisplayUntilTerminated();
    void shouldTellTheServiceManagerReadyAliveAndStopping();
    void shouldPublishToMqttAndGoOfflineAtTheEnd_data();
    void shouldPublishToMqttAndGoOfflineAtTheEnd();
};

void tst_Program::shouldAnswerWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("help") << QStringList{"--help"} << "--port <NAME>" << 0;
    // The system's own names in the help: the shell, examples of ports.
    QTest::newRow("helpNamesTheShell")
        << QStringList{"--help"} << "Run COMMAND (with /bin/sh)" << 0;
    QTest::newRow("helpNamesPorts") << QStringList{"--help"} << "Start (ttyACM0," << 0;
    QTest::newRow("version") << QStringList{"--version"}
                             << QStringLiteral("Brenmark VESK monitor " VESK_VERSION) << 0;
    // Qt's own options are the GUI's to take, not an error before it starts.
    QTest::newRow("versionAfterQtOption")
        << QStringList{"-platform", "offscreen", "--version"}
        << QStringLiteral("Brenmark VESK monitor " VESK_VERSION) << 0;
    QTest::newRow("exportOfAReversedRange")
        << QStringList{"--export-history", "-", "--since", "2026-12-02", "--until", "2026-12-01"}
        << "--since 2026-12-02 is after --until 2026-12-01: nothing lies between." << 1;
    QTest::newRow("headlessWithoutAPort")
        << QStringList{"--headless"} << "--headless needs --port" << 1;
    // The window needs a display: told plainly, not Qt's abort.
    const QString noDisplay = QStringLiteral(
        "No display found. To record without a window: vesk-monitor --headless --port PORT");
    QTest::newRow("windowWithoutADisplay") << QStringList{} << noDisplay << 1;
    QTest::newRow("windowOnAPortWithoutADisplay")
        << QStringList{"--port", "ttyACM0", "--start"} << noDisplay << 1;
    // Times that are no times on a clock or calendar are refused, not moved
    // to the next hour, minute or month.
    for (const char *time :
         {"2026-12-16T25:00", "2026-12-16T23:59:60", "2026-02-30", "2026-02-29T12:00", "2026-13-01",
          "2026-12-16T12:60", "2026-12-16T12:00+25:00", "2026-00-10"})
        QTest::newRow(time) << QStringList{"--export-history", "-", "--since", time}
                            << QStringLiteral("--since: %1 is no time in ISO 8601 (such as "
                                              "2026-12-01T08:00 or 2026-12-01).")
                                   .arg(time)
                            << 1;
    QTest::newRow("untilIsChecked") << QStringList{"--export-history", "-", "--until", "2026-04-31"}
                                    << "--until: 2026-04-31 is no time in ISO 8601" << 1;
    // And real ones are taken: the error is then that no store exists.
    for (const char *time : {"2028-02-29", "2026-12-16T23:59:59.999+01:00", "2026-12-16T00:00Z",
                             "2026-12-16T08:00:30", "2026-12-16T08:00:30.5-05:30"})
        QTest::newRow(time) << QStringList{"--history-dir",    "/nonexistent",
                                           "--export-history", "-",
                                           "--since",          time}
                            << "No history is stored in /nonexistent." << 1;
    QTest::newRow("mqttPrefixOfTheBroker")
        << QStringList{"--headless", "--port", "/nonexistent", "--mqtt", "mqtt://broker/$SYS"}
        << "the prefix may not start with $" << 1;
    QTest::newRow("mqttWithTls") << QStringList{"--headless", "--port", "/nonexistent", "--mqtt",
                                                "mqtts://broker"}
                                 << "TLS (mqtts://) is not supported yet; use mqtt://" << 1;
}

void tst_Program::shouldAnswerWithoutADisplay()
{
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    QFETCH(int, exitCode);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(display);
    program.setProcessEnvironment(environment);
    program.start(VESK_MONITOR, options);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QByteArray said = program.readAllStandardOutput() + program.readAllStandardError();
    QVERIFY2(said.contains(expected.toUtf8()), said.constData());
}

void tst_Program::shouldRefuseFoldersUnderAnUnsetHome_data()
{
    // NAME=value, or NAME alone to unset it; TMP stands for a folder of the test's
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("expected");
    const QStringList noHome{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    const QStringList export_{"--export-history", "-"};
    const QStringList recorder{"--headless", "--port", "/nonexistent/port"};
    QTest::newRow("exportWithoutHome")
        << noHome << export_
        << "The history stores' folder would be /.local/share/vesk-monitor: HOME is not set. Set "
           "HOME or XDG_DATA_HOME, or give --history-dir.";
    QTest::newRow("exportWithAnEmptyHome")
        << QStringList{"HOME=", "XDG_DATA_HOME"} << export_ << "Set HOME or XDG_DATA_HOME";
    QTest::newRow("recorderWithoutHome") << noHome << recorder << "Set HOME or XDG_DATA_HOME";
    QTest::newRow("recorderWithoutHomeForItsSettings")
        << QStringList{"HOME", "XDG_DATA_HOME=TMP", "XDG_CONFIG_HOME"} << recorder
        << "The settings' folder would be /.config/vesk-monitor: HOME is not set. Set HOME or "
           "XDG_CONFIG_HOME.";
    // Where nothing comes from HOME, its absence is no matter.
    QTest::newRow("exportIntoAGivenFolder")
        << noHome << export_ + QStringList{"--history-dir", "TMP"}
        << "No history is stored in TMP.";
    QTest::newRow("exportWithXdgDataHome") << QStringList{"HOME", "XDG_DATA_HOME=TMP"} << export_
                                           << "No history is stored in TMP/vesk-monitor.";
}

// With HOME unset, Qt takes / for the home folder: the store and settings
// would go to /.local and /.config (as root, really there). Refused with
// what to set instead, before anything is written.
void tst_Program::shouldRefuseFoldersUnderAnUnsetHome()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, options);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    environment.replaceInStrings("TMP", dir.path());
    options.replaceInStrings("TMP", dir.path());
    expected.replace("TMP", dir.path());
    QProcessEnvironment changed = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        changed.remove(display);
    for (const QString &setting : environment) {
        const qsizetype equals = setting.indexOf(u'=');
        if (equals < 0)
            changed.remove(setting);
        else
            changed.insert(setting.left(equals), setting.mid(equals + 1));
    }
    QProcess program;
    program.setProcessEnvironment(changed);
    program.start(VESK_MONITOR, options);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(said.contains(expected.toUtf8()), said.constData());
}

void tst_Program::shouldEndOnASignalAsOnClose_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("times");
    QTest::newRow("TERM") << SIGTERM << 1;
    QTest::newRow("INT") << SIGINT << 1;
    QTest::newRow("HUP") << SIGHUP << 1;
    // The second arrives while the window and its logs are going.
    QTest::newRow("TERMtwice") << SIGTERM << 2;
}

// The logs are written at least once a second: lines received just before
// the signal are in them only when the program ends as a closed window does.
void tst_Program::shouldEndOnASignalAsOnClose()
{
    QFETCH(int, signalNumber);
    QFETCH(int, times);
    PtyDevice device;
    QTemporaryDir dir;
    const QString lines = dir.filePath("lines.log"), readings = dir.filePath("readings.csv");
    Monitor monitor(dir.path(),
                    {"--port", device.path(), "--start", "--log-lines", lines, "--log", readings});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000); // Start has opened it
    QVERIFY(device.write(reportLines(0, 3)));
    QTRY_VERIFY_WITH_TIMEOUT(fileContents(lines).count('\n') == 3,
                             5000); // the first second's write
    QVERIFY(device.write(reportLines(3, 5)));
    if (::geteuid() != 0)
        QSKIP("only root can see that the monitor has read the port");
    QTRY_VERIFY(device.drained()); // read from the port, most likely before the log's next write

    QVERIFY(monitor.endWith(signalNumber, times));
    QCOMPARE(monitor.process.exitCode(), 0);
    const QList<QByteArray> logged = fileContents(lines).split('\n');
    QCOMPARE(logged.size(), 9); // eight lines, each ended
    for (int i = 0; i < 8; ++i)
        QVERIFY2(logged[i].endsWith("\tLEVEL1: temp:" + QByteArray::number(200 + i) +
                                    " humi: 600 Fan on"),
                 logged[i].constData());
    QVERIFY(fileContents(readings).endsWith(",LblTemp1,20.7\n"));
    QVERIFY(!QFile::exists(lockFileOf(device)));
}

// The next start without --port goes to the last port that opened.
void tst_Program::shouldRememberThePortThatOpened()
{
    PtyDevice device;
    QTemporaryDir dir;
    {
        Monitor first(dir.path(), {"--port", device.path(), "--start"});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
        QVERIFY(first.endWith(SIGTERM));
    }
    QVERIFY(fileContents(dir.filePath("vesk-monitor/vesk-monitor.ini"))
                .contains(device.path().toUtf8()));
    const QString lines = dir.filePath("lines.log");
    Monitor second(dir.path(), {"--start", "--log-lines", lines});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
    QVERIFY(device.write(reportLines(0, 1)));
    QTRY_VERIFY_WITH_TIMEOUT(fileContents(lines).contains("LEVEL1: temp:200"), 5000);
    QVERIFY(second.endWith(SIGTERM));
}

// Started with SIGHUP ignored (nohup), the monitor outlives its terminal.
void tst_Program::shouldLeaveAnIgnoredHangupIgnored()
{
    PtyDevice device;
    QTemporaryDir dir;
    Monitor monitor(dir.path(), {"--port", device.path(), "--start"},
                    [] { std::signal(SIGHUP, SIG_IGN); });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
    ::kill(pid_t(monitor.process.processId()), SIGHUP);
    QVERIFY(!monitor.process.waitForFinished(500)); // still watching
    QVERIFY(monitor.endWith(SIGTERM));
}

namespace
{
// The export of the stored history, run as a user would, without a display.
QByteArray exported(const QString &dataFolder, const QStringList &more = {})
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(display);
    environment.insert("XDG_DATA_HOME", dataFolder);
    program.setProcessEnvironment(environment);
    program.start(VESK_MONITOR, QStringList{"--export-history", "-"} + more);
    if (!program.waitForFinished(30000) || program.exitCode() != 0)
        return "export failed: " + program.readAllStandardError();
    return program.readAllStandardOutput();
}

// The rows of a reading log up to a time (its stamps sort as text while
// the offset stays the same).
QList<QByteArray> rowsUpTo(const QByteArray &csv, const QByteArray &stamp)
{
    QList<QByteArray> rows;
    for (const QByteArray &row : csv.split('\n').mid(1)) {
        if (!row.isEmpty() && row.left(stamp.size()) <= stamp)
            rows.append(row);
    }
    return rows;
}
} // namespace

// A monitor killed outright loses at most the readings of its last second:
// every row its reading log holds up to a second before the kill is in the
// store's export, after the next start reads the store back.
void tst_Program::shouldKeepEveryReadingButTheLastSecondThroughAKill()
{
    PtyDevice device;
    QTemporaryDir dir;
    // A stable name for the port, as /dev/serial/by-id gives a USB device.
    const QString port = dir.filePath("cabinet");
    QVERIFY(QFile::link(device.path(), port));
    const QString readings = dir.filePath("readings.csv");
    Monitor monitor(dir.path(), {"--port", port, "--start", "--log", readings});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
    QElapsedTimer running;
    running.start();
    for (int i = 0; running.elapsed() < 3000; ++i) {
        QVERIFY(device.write("LEVEL1: temp:" + QByteArray::number(200 + i % 100) +
                             " humi: 600 Fan on\r\nGet_Main_NTC_temp:" + QByteArray::number(i) +
                             "\r\n"));
        QTest::qWait(20);
    }
    const QDateTime killedAt = QDateTime::currentDateTime();
    ::kill(pid_t(monitor.process.processId()), SIGKILL);
    QVERIFY(monitor.process.waitForFinished(5000));

    const QByteArray logged = fileContents(readings);
    const QByteArray secondBefore = LineLog::timeStamp(killedAt.addMSecs(-1000));
    const QList<QByteArray> wanted = rowsUpTo(logged, secondBefore);
    QVERIFY2(wanted.size() > 100, logged.left(200).constData());
    const QByteArray stored = exported(dir.path());
    const QList<QByteArray> storedRows = stored.split('\n');
    for (const QByteArray &row : wanted)
        QVERIFY2(storedRows.contains(row), row.constData());

    // The next start reads it back and goes on in the same store. The device
    // is plugged in again: the killed monitor left the pseudo-terminal
    // exclusive, which only root may open then (a USB port drops that flag
    // when its last user goes; a pseudo-terminal keeps it while its device
    // side is open).
    PtyDevice replugged;
    QVERIFY(QFile::remove(port) && QFile::link(replugged.path(), port));
    QFile::remove(lockFileOf(device)); // stale, as the next user of that port would find it
    Monitor next(dir.path(), {"--port", port, "--start"});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(replugged)), 10000);
    QVERIFY(replugged.write("Get_Main_NTC_temp:999\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(exported(dir.path()).contains(",LblMainTemp,99.9\n"), 5000);
    QVERIFY(next.endWith(SIGTERM));
    QCOMPARE(exported(dir.path()).left(stored.size()).count('\n') >= wanted.size(), true);
}

void tst_Program::shouldStoreNothingWithoutTheStore()
{
    PtyDevice device;
    QTemporaryDir dir;
    Monitor monitor(dir.path(), {"--port", device.path(), "--start", "--no-history-store"});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
    QVERIFY(device.write(reportLines(0, 20)));
    QVERIFY(monitor.endWith(SIGTERM));
    // The folder holds the remembered port alone.
    QCOMPARE(QDir(dir.filePath("vesk-monitor")).entryList(QDir::Files),
             QStringList{"vesk-monitor.ini"});
    QVERIFY(exported(dir.path()).startsWith("export failed: No history is stored in "));
}

void tst_Program::shouldMakeNoStoreForAPortThatNeverOpened_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("window") << QStringList{"--port", "/nonexistent/ttyACM9", "--start"};
    QTest::newRow("window, default port") << QStringList{"--start"};
    QTest::newRow("recorder") << QStringList{"--headless", "--port", "/nonexistent/ttyACM9"};
}

// A first start without the cabinet: no device's history appears, so the
// export of "the only device stored" still finds none.
void tst_Program::shouldMakeNoStoreForAPortThatNeverOpened()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    Monitor monitor(dir.path(), options);
    QVERIFY(monitor.process.waitForStarted());
    QTest::qWait(1500); // Start pressed, refused, waited for
    QVERIFY(monitor.endWith(SIGTERM));
    QCOMPARE(QDir(dir.filePath("vesk-monitor")).entryList({"*.sqlite*"}, QDir::Files),
             QStringList());
    QVERIFY(exported(dir.path()).startsWith("export failed: No history is stored in "));
}

void tst_Program::shouldRefuseToImportWhatIsNoReadingLog_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << "it is empty";
    QTest::newRow("a line log")
        << QByteArray("2026-12-15T11:02:03.456+01:00\tLEVEL1: temp:235 humi: 650 Fan on\n")
        << "its first line is neither the header time,field,value nor a reading";
    QTest::newRow("a picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                               << "its first line is neither the header time,field,value nor "
                                  "a reading";
}

// A file named by mistake is refused with exit code 1, and no store (nor its
// folder) is made for it.
void tst_Program::shouldRefuseToImportWhatIsNoReadingLog()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString log = dir.filePath("old-run.csv");
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QProcess program;
    program.start(VESK_MONITOR, {"--import-log", log, "--port", "ttyACM0", "--history-dir",
                                 dir.filePath("stores")});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()).trimmed(),
             QStringLiteral("%1 is not a reading log (as --log writes): %2.").arg(log, reason));
    QVERIFY(!QFileInfo::exists(dir.filePath("stores")));
}

void tst_Program::shouldBringTheWindowOfThePortForward_data()
{
    QTest::addColumn<QString>("second"); // which port the second start names
    QTest::addColumn<bool>("forward");
    QTest::newRow("the same port") << "same" << true;
    QTest::newRow("another name of the same device") << "link" << true;
    QTest::newRow("another port") << "other" << false;
}

// A second start for a port the user's window watches brings that window
// forward and ends, with no box of a kept store or a locked port; one for
// another port opens a window of its own.
void tst_Program::shouldBringTheWindowOfThePortForward()
{
    QFETCH(QString, second);
    QFETCH(bool, forward);
    PtyDevice device, other;
    QTemporaryDir dir;
    const QString link = dir.filePath("cabinet");
    QVERIFY(QFile::link(device.path(), link));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", dir.path());
    environment.insert("XDG_DATA_HOME", dir.path());
    environment.insert("XDG_RUNTIME_DIR", dir.path());
    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(VESK_MONITOR, {"--port", device.path(), "--start"});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
    QByteArray firstSaid;
    connect(&first, &QProcess::readyReadStandardError, &first,
            [&] { firstSaid += first.readAllStandardError(); });

    QProcess next;
    next.setProcessEnvironment(environment);
    const QString port = second == "same" ? device.path() : second == "link" ? link : other.path();
    next.start(VESK_MONITOR, {"--port", port, "--start"});
    if (forward) {
        QVERIFY2(next.waitForFinished(10000), next.readAllStandardError().constData());
        QCOMPARE(next.exitCode(), 0);
        QCOMPARE(next.readAllStandardError(), QByteArray()); // no box, nothing refused
        QTRY_VERIFY(firstSaid.contains("Brought forward"));
    } else {
        QVERIFY(!next.waitForFinished(1500)); // a window of its own
        QTRY_VERIFY(QFile::exists(lockFileOf(other)));
        ::kill(pid_t(next.processId()), SIGTERM);
        QVERIFY(next.waitForFinished(5000));
    }
    QCOMPARE(first.state(), QProcess::Running);
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(5000));
}

// End to end: a reading held outside its band raises its alarm after the
// delay (--alarm-after), back inside it clears after the hold (alarms.ini),
// and --on-alarm runs for both with the details in its environment.
void tst_Program::shouldRunTheAlarmCommandWhenAReadingStaysOutOfItsBand()
{
    PtyDevice device;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("vesk-monitor"));
    QFile ini(dir.filePath("vesk-monitor/alarms.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[rules]\nclear=0.5\n");
    ini.close();
    const QString told = dir.filePath("alarms.txt");
    Monitor monitor(dir.path(),
                    {"--port", device.path(), "--start", "--log", dir.filePath("readings.csv"),
                     "--alarm-after", "1", "--on-alarm",
                     QStringLiteral("printf '%s %s %s\\n' \"$VESK_ALARM_STATE\" "
                                    "\"$VESK_ALARM_FIELD\" \"$VESK_ALARM_VALUE\" >> '%1'")
                         .arg(told)});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFileOf(device)), 10000);
    // The device sends the temperature every 100 ms until the command has told it.
    const auto sendUntil = [&](const QByteArray &temp, const QByteArray &wanted) {
        QElapsedTimer clock;
        clock.start();
        while (!fileContents(told).contains(wanted) && clock.elapsed() < 15000) {
            device.write("LEVEL1: temp:" + temp + " humi: 600 Fan on\r\n");
            QTest::qWait(100);
        }
        return fileContents(told).contains(wanted);
    };
    QVERIFY2(sendUntil("350", "raised LblTemp1 35\n"), fileContents(told).constData());
    QVERIFY2(sendUntil("250", "cleared LblTemp1 25\n"), fileContents(told).constData());
    QCOMPARE(fileContents(told), QByteArray("raised LblTemp1 35\ncleared LblTemp1 25\n"));
    QVERIFY(monitor.endWith(SIGTERM));
    // The reading log has the raise and the clear among the readings, in order.
    QList<QByteArray> alarmRows;
    for (const QByteArray &row : fileContents(dir.filePath("readings.csv")).split('\n')) {
        if (row.contains(",AlarmLblTemp1,"))
            alarmRows << row.mid(row.indexOf(',') + 1);
    }
    QCOMPARE(alarmRows, (QList<QByteArray>{"AlarmLblTemp1,raised", "AlarmLblTemp1,cleared"}));
}

// The bundled simulator replays a level too warm ten times a second; the
// reading log tells when the reading first went out and when its alarm rose.
void tst_Program::shouldRaiseWithinASecondOfTheDelayOnTheSimulator()
{
    QTemporaryDir dir;
    QFile lines(dir.filePath("warm.txt"));
    QVERIFY(lines.open(QIODevice::WriteOnly));
    lines.write("LEVEL1: temp:351 humi: 600 Fan on\r\n");
    lines.close();
    QProcess sim;
    sim.start(VESK_SIM, {"--replay", lines.fileName(), "--rate", "10"});
    QVERIFY(sim.waitForReadyRead(5000));
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    const QString log = dir.filePath("readings.csv");
    Monitor monitor(dir.path(), {"--port", port, "--start", "--log", log, "--alarm-after", "2"});
    QTRY_VERIFY_WITH_TIMEOUT(fileContents(log).contains(",AlarmLblTemp1,raised"), 15000);
    QVERIFY(monitor.endWith(SIGTERM));
    sim.kill();
    sim.waitForFinished();

    const auto timeOf = [&](const QByteArray &rowEnd) {
        for (const QByteArray &row : fileContents(log).split('\n')) {
            if (row.endsWith(rowEnd))
                return QDateTime::fromString(QString::fromLatin1(row.left(row.indexOf(','))),
                                             Qt::ISODateWithMs);
        }
        return QDateTime();
    };
    const QDateTime out = timeOf(",LblTemp1,35.1");
    const QDateTime raised = timeOf(",AlarmLblTemp1,raised");
    QVERIFY(out.isValid() && raised.isValid());
    const qint64 after = out.msecsTo(raised);
    QVERIFY2(after >= 2000 && after <= 3000, qPrintable(QString::number(after)));
}

// Ending the monitor stops monitoring; it does not mean the device reports
// again, so the silent device's alarm is not cleared on the way out.
void tst_Program::shouldTellNoAllClearWhenItEnds()
{
    PtyDevice device;
    QTemporaryDir dir;
    const QString told = dir.filePath("alarms.txt");
    Monitor monitor(
        dir.path(),
        {"--port", device.path(), "--start", "--log", dir.filePath("readings.csv"),
         "--silent-after", "0.5", "--on-alarm",
         QStringLiteral("echo \"$VESK_ALARM_STATE $VESK_ALARM_FIELD\" >> '%1'").arg(told)});
    QTRY_COMPARE_WITH_TIMEOUT(fileContents(told), QByteArray("raised DeviceSilent\n"), 10000);
    QVERIFY(monitor.endWith(SIGTERM));
    QCOMPARE(fileContents(told), QByteArray("raised DeviceSilent\n"));
    QVERIFY(!fileContents(dir.filePath("readings.csv")).contains("AlarmDeviceSilent,cleared"));
}

void tst_Program::shouldEndWhatTheAlarmCommandLeftRunningAtItsEnd_data()
{
    QTest::addColumn<QString>("command"); // %1: where it writes the pid of what it left
    // Each still runs at the end, having started something in a session of its own.
    QTest::newRow("own session")
        << "setsid sh -c 'echo $$ > \"$0\"; exec sleep 1000' '%1' & sleep 60";
    QTest::newRow("own session, forked")
        << "setsid -f sh -c 'echo $$ > \"$0\"; exec sleep 1000' '%1'; sleep 60";
    QTest::newRow("daemon") << "setsid sh -c '(exec sleep 1000) & echo $! > \"$0\"' '%1' & sleep 60";
}

// The recorder ends on SIGTERM while its alarm command runs: whatever the
// command started ends with it, also what left the command's session.
void tst_Program::shouldEndWhatTheAlarmCommandLeftRunningAtItsEnd()
{
    QFETCH(QString, command);
    PtyDevice device;
    QTemporaryDir dir;
    const QString pidFile = dir.filePath("pid");
    Monitor monitor(dir.path(), {"--headless", "--port", device.path(), "--no-history-store",
                                 "--silent-after", "0.5", "--on-alarm", command.arg(pidFile)});
    QTRY_VERIFY_WITH_TIMEOUT(fileContents(pidFile).endsWith('\n'), 15000);
    const QString proc = "/proc/" + QString::fromLatin1(fileContents(pidFile).trimmed());
    auto cleanUp = qScopeGuard([&] { // a failure leaves nothing behind
        if (QFileInfo::exists(proc))
            ::kill(pid_t(QFileInfo(proc).fileName().toInt()), SIGKILL);
    });
    QVERIFY(QFileInfo::exists(proc));
    QVERIFY(monitor.endWith(SIGTERM));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(proc), 5000); // reaped, not a zombie
}

void tst_Program::shouldWithdrawItsNotificationOnASignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("TERM") << SIGTERM;
    QTest::newRow("INT") << SIGINT;
}

// Stopped from outside, the monitor watches no more: its critical
// notification leaves the desktop with it, as when its window is closed.
void tst_Program::shouldWithdrawItsNotificationOnASignal()
{
    QFETCH(int, signalNumber);
    SessionBus bus;
    QVERIFY(bus.isUp());
    QDBusConnection serviceSide = bus.connect("service");
    StandInNotifications service;
    QVERIFY(service.registerOn(serviceSide));
    const QByteArray desktopBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());
    PtyDevice device;
    QTemporaryDir dir;
    Monitor monitor(dir.path(), {"--port", device.path(), "--start", "--silent-after", "0.5"});
    if (desktopBus.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktopBus);
    QTRY_COMPARE_WITH_TIMEOUT(service.shown().size(), 1, 10000);
    QCOMPARE(service.received().constLast().summary, "Alarm: Device silent");

    QVERIFY(monitor.endWith(signalNumber));
    QCOMPARE(service.shown(), QList<uint>{});
    QCOMPARE(service.closed().size(), 1);
}

void tst_Program::shouldRefuseADelayThatIsNoNumber()
{
    QTemporaryDir dir;
    Monitor monitor(dir.path(), {"--alarm-after", "nan"});
    QVERIFY(monitor.process.waitForFinished(10000));
    QCOMPARE(monitor.process.exitCode(), 1);
}

// The window-less recorder as a service runs it: no display at all, started
// before the device is there, the simulator plugged in later behind a
// stable name; SIGTERM ends it within 2 s with every line and reading kept.
void tst_Program::shouldRecordWithoutADisplayUntilTerminated()
{
    QTemporaryDir dir;
    const QString port = dir.filePath("cabinet");
    QProcess recorder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(display);
    environment.insert("XDG_CONFIG_HOME", dir.path());
    environment.insert("XDG_DATA_HOME", dir.path());
    recorder.setProcessEnvironment(environment);
    recorder.start(VESK_MONITOR,
                   {"--headless", "--port", port, "--log", dir.filePath("readings.csv"),
                    "--log-lines", dir.filePath("lines.log")});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += recorder.readAllStandardError()).contains("Waiting for it."),
                             10000);
    QTest::qWait(1500); // it keeps waiting, and says so once

    QProcess sim;
    sim.start(VESK_SIM, {"--link", port, "--rate", "100", "--count", "300", "--seed", "4"});
    QVERIFY(sim.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(fileContents(dir.filePath("lines.log")).count('\n'), 300, 20000);
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(recorder.processId()), SIGTERM);
    QVERIFY(recorder.waitForFinished(2000));
    QVERIFY2(ending.elapsed() < 2000, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(recorder.exitCode(), 0);
    said += recorder.readAllStandardError();
    QCOMPARE(said.count("Waiting for it."), 1);
    QVERIFY2(!said.contains("Settings"), said.constData()); // it has no window to pick one in
    QVERIFY2(said.contains("Receiving from " + port.toUtf8()), said.constData());
    sim.kill();
    sim.waitForFinished();

    // Every reading the log has, the store has too; the port and its lock are free.
    const QList<QByteArray> logged = fileContents(dir.filePath("readings.csv")).split('\n');
    QVERIFY(logged.size() > 100);
    const QList<QByteArray> stored = exported(dir.path()).split('\n');
    for (const QByteArray &row : logged.mid(1)) {
        if (!row.isEmpty())
            QVERIFY2(stored.contains(row), row.constData());
    }
}

// What systemd hears on its notification socket (a datagram socket of the
// test's own here): ready while the port is still awaited, the watchdog fed
// twice per period from the event loop, and stopping at SIGTERM.
void tst_Program::shouldTellTheServiceManagerReadyAliveAndStopping()
{
    QTemporaryDir dir;
    const QByteArray socketPath = dir.filePath("notify").toLocal8Bit();
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QStringList heard;
    const auto listen = [&] {
        char datagram[256];
        for (ssize_t n; (n = ::recv(listener, datagram, sizeof datagram, 0)) > 0;)
            heard << QString::fromLatin1(datagram, int(n));
        return heard;
    };
    QProcess recorder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.insert("XDG_CONFIG_HOME", dir.path());
    environment.insert("XDG_DATA_HOME", dir.path());
    environment.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(socketPath));
    environment.insert("WATCHDOG_USEC", "200000");
    recorder.setProcessEnvironment(environment);
    recorder.start(VESK_MONITOR, {"--headless", "--port", dir.filePath("not-plugged-in")});
    QTRY_VERIFY_WITH_TIMEOUT(listen().contains("READY=1"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(listen().count("WATCHDOG=1") >= 3, 5000);
    ::kill(pid_t(recorder.processId()), SIGTERM);
    QVERIFY(recorder.waitForFinished(2000));
    QTRY_VERIFY(listen().contains("STOPPING=1"));
    ::close(listener);
}

void tst_Program::shouldPublishToMqttAndGoOfflineAtTheEnd_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("signalNumber");
    for (const auto &[name, face] : {std::pair{"window", "--start"}, {"recorder", "--headless"}}) {
        // SIGTERM: it says so itself; SIGKILL: the broker's will says it.
        QTest::addRow("%s ended", name) << face << int(SIGTERM);
        QTest::addRow("%s killed", name) << face << int(SIGKILL);
    }
}

// The window and the recorder publish what they receive to a broker the test
// starts, and the cabinet is offline once they end, however they end.
void tst_Program::shouldPublishToMqttAndGoOfflineAtTheEnd()
{
    QFETCH(QString, face);
    QFETCH(int, signalNumber);
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "#");
    QVERIFY(subscriber.isConnected());
    PtyDevice device;
    QTemporaryDir dir;
    const QByteArray name = QFileInfo(device.path()).fileName().toUtf8();
    Monitor monitor(dir.path(), {"--port", device.path(), face, "--mqtt", broker.url() + "/cab"});
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last("cab/" + name + "/status"), QByteArray("online"),
                              10000);
    device.write("LEVEL2: temp:251 humi: 640 Fan on\r\n");
    QTRY_COMPARE(subscriber.last("cab/" + name + "/LblTemp2"), QByteArray("25.1"));
    QTRY_COMPARE(subscriber.last("cab/" + name + "/LblFan2"), QByteArray("ON")); // sent after it
    const auto announced = [&] { // under a node id of the prefix and the port
        for (const MqttSubscriber::Message &message : subscriber.messages()) {
            if (message.topic.startsWith("homeassistant/sensor/cab_" + name + '_') &&
                message.payload.contains("\"state_topic\":\"cab/" + name + "/LblTemp2\""))
                return true;
        }
        return false;
    };
    QTRY_VERIFY(announced());
    QCOMPARE(subscriber.last("cab/" + name + "/connection"), QByteArray("connected"));
    ::kill(pid_t(monitor.process.processId()), signalNumber);
    QVERIFY(monitor.process.waitForFinished(5000));
    QFile::remove(lockFileOf(device)); // a killed monitor's is stale: not left to the next test
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last("cab/" + name + "/status"), QByteArray("offline"),
                              10000);
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_Program.moc"

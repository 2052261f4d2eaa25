// The serial link end to end through real pseudo-terminals: real bytes through
// the kernel into the port component, line assembly, console and board.
#include "BoardExpectation.h"
#include "LineAssembler.h"
#include "ListeningMonitor.h"
#include "ModalBoxCloser.h"
#include "MqttBroker.h"
#include "MqttTarget.h"
#include "PtyDevice.h"
#include "RawConsole.h"
#include "BoardFeed.h"
#include "ConsoleTools.h"
#include "HistoryStore.h"
#include "ReportGenerator.h"
#include "StoreExport.h"
#include "TComPort.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <QDateTime>
#include <QSignalSpy>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <termios.h>
#include <thread>

namespace
{

QString caption(const TFormVeskMonitor &window)
{
    return window.findChild<QPushButton *>("ButtonStartStop")->text();
}

RawConsole *console(const TFormVeskMonitor &window)
{
    return window.findChild<RawConsole *>("MemConsole");
}

QStringList consoleLines(const TFormVeskMonitor &window)
{
    QStringList lines;
    for (qsizetype i = 0; i < console(window)->lineCount(); ++i)
        lines.append(console(window)->line(i));
    return lines;
}

// Writes from a thread of its own: the monitor reads no more than its queue
// holds, so a writer on the test's thread would wait for itself.
struct BackgroundWriter {
    std::thread thread;
    BackgroundWriter(PtyDevice &device, QByteArray bytes, QByteArray then = {}, int times = 1)
        : thread([&device, bytes = std::move(bytes), then = std::move(then), times] {
              for (int i = 0; i < times; ++i)
                  device.write(bytes);
              device.write(then);
          })
    {
    }
    ~BackgroundWriter() { thread.join(); }
};

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

QList<QMessageBox *> lossBoxes(const TFormVeskMonitor &window)
{
    return window.findChildren<QMessageBox *>("ConnectionLostBox");
}

} // namespace

class tst_SerialLink : public QObject
{
    Q_OBJECT
private slots:
    void shouldFollowThePortStateInTheCaption();
    void shouldReportAMissingPort();
    void shouldRefuseAPortAnotherMonitorHolds();
    void shouldApplyTheLineSettings();
    void shouldJoinLinesSplitAtAnyPosition();
    void shouldCutLinesAtCarriageReturnsOnly_data();
    void shouldCutLinesAtCarriageReturnsOnly();
    void shouldParseButNotEchoWhileInactive();
    void shouldKeepThePendingLineAcrossStopAndStart();
    void shouldLoseNothingWhileAParserBoxIsOpen();
    void shouldRecordEverythingWhileAParserBoxStaysOpen();
    void shouldRecordWhileADialogIsOpen_data();
    void shouldRecordWhileADialogIsOpen();
    void shouldSurviveAnyBytes();
    void shouldKeepMemoryBoundedWithoutCarriageReturns();
    void shouldReportUnplugOnceAndResumeOnReplug();
    void shouldNeverStackLossBoxes();
    void shouldReleaseThePortWhenTheWindowCloses();
    void shouldReplayConsoleLinesWhole();
    void shouldDeliverWhatHadArrivedWhenStopped();
    void shouldHoldTheDeviceBackWhenTheWindowCannotFollow();
    void shouldLetTheUserTurnParserBoxesOff();
    void shouldLogEveryLineWithItsReceiveTime();
    void shouldTellALogThatCannotOpen();
    void shouldShowALongLineShortened();
    void shouldQuoteControlCodesInTheBox_data();
    void shouldQuoteControlCodesInTheBox();
    void shouldAnswerStopAndCloseUnderAFlood_data();
    void shouldAnswerStopAndCloseUnderAFlood();
    void shouldLoseNoLineOfASimulatorFlood();
};

void tst_SerialLink::shouldFollowThePortStateInTheCaption()
{
    PtyDevice device;
    TFormVeskMonitor window;
    window.ComPort->setPort(device.path());
    QCOMPARE(caption(window), "Start");
    clickStartStop(window);
    QCOMPARE(caption(window), "Stop");
    QVERIFY(window.ComPort->Connected());
    clickStartStop(window);
    QCOMPARE(caption(window), "Start");
    QVERIFY(!window.ComPort->Connected());
}

void tst_SerialLink::shouldReportAMissingPort()
{
    TFormVeskMonitor window; // the stored port, COM4, does not exist here
    window.setPortChosen(true);  // as Settings or --port would
    ModalBoxCloser closer;
    clickStartStop(window);
    QCOMPARE(closer.texts, QStringList{"Unable to open com port (Error: 2)\nThere is no port "
                                       "/dev/COM4 on this system: pick the device's port under "
                                       "Settings."});
    QCOMPARE(caption(window), "Start");
    QVERIFY(!window.ComPort->Connected());
}

void tst_SerialLink::shouldRefuseAPortAnotherMonitorHolds()
{
    PtyDevice device;
    TFormVeskMonitor first, second;
    first.ComPort->setPort(device.path());
    second.ComPort->setPort(device.path());
    clickStartStop(first);
    QCOMPARE(caption(first), "Stop");
    ModalBoxCloser closer;
    clickStartStop(second);
    QCOMPARE(closer.texts, QStringList{QStringLiteral("Unable to open com port (Error: 16)\n"
                                                      "It is locked by %1 (process %2).")
                                           .arg(QCoreApplication::applicationName())
                                           .arg(QCoreApplication::applicationPid())});
    QCOMPARE(caption(second), "Start");
}

void tst_SerialLink::shouldApplyTheLineSettings()
{
    PtyDevice device;
    TFormVeskMonitor window;
    window.ComPort->setPort(device.path());
    clickStartStop(window);
    QCOMPARE(caption(window), "Stop");
    const termios tio = device.settings();
    QCOMPARE(cfgetospeed(&tio), speed_t(B115200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | ICRNL | IGNCR | INLCR | ISTRIP), tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
}

void tst_SerialLink::shouldJoinLinesSplitAtAnyPosition()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    const QByteArray report = "LEVEL2: temp:235 humi: 655 Fan on\r\n        Back_Heat_On\r\n";
    for (int split = 1; split < report.size(); ++split) {
        const qsizetype before = console(window)->lineCount();
        QVERIFY(device.write(report.left(split)));
        QTRY_VERIFY(!window.SerialLine.isEmpty() || console(window)->lineCount() > before);
        QVERIFY(device.write(report.mid(split)));
        QTRY_COMPARE(console(window)->lineCount(), before + 2);
        QCOMPARE(consoleLines(window).mid(before),
                 (QStringList{"LEVEL2: temp:235 humi: 655 Fan on", "        Back_Heat_On"}));
        QVERIFY(window.SerialLine.isEmpty());
    }
    verifyBoard(window,
                "LblTemp2=23.5|lime;LblHumidity2=65.5|lime;LblFan2=ON|lime;LblBackHeat2=ON|lime");
}

void tst_SerialLink::shouldCutLinesAtCarriageReturnsOnly_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("pending");
    QTest::newRow("crLf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"} << "";
    QTest::newRow("lfCr") << QByteArray("a\n\rb\n\r") << QStringList{"a", "b"} << "";
    QTest::newRow("lfInsideLine") << QByteArray("ab\ncd\r") << QStringList{"abcd"} << "";
    QTest::newRow("twoCrsGiveEmptyLine") << QByteArray("a\r\r") << QStringList{"a", ""} << "";
    QTest::newRow("unfinishedLineWaits") << QByteArray("a\rbc") << QStringList{"a"} << "bc";
    QTest::newRow("byte233AndNul") << QByteArray("x\xE9\0y\r", 5)
                                   << QStringList{QString("x") + QChar(233) + QChar(0) + "y"} << "";
    QTest::newRow("highBytes") << QByteArray("\x80\xFF\r")
                               << QStringList{QString(QChar(0x80)) + QChar(0xFF)} << "";
}

void tst_SerialLink::shouldCutLinesAtCarriageReturnsOnly()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(QString, pending);
    ListeningMonitor listening;
    auto &[device, window] = listening;
    QVERIFY(device.write(bytes + "END"));
    QTRY_VERIFY(window.SerialLine.endsWith("END"));
    QCOMPARE(consoleLines(window), lines);
    QCOMPARE(window.SerialLine, pending + "END");
}

void tst_SerialLink::shouldParseButNotEchoWhileInactive()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    QVERIFY(device.write("first\r"));
    QTRY_COMPARE(console(window)->lineCount(), 1);
    window.findChild<QCheckBox *>("ChbWriteToConsole")->setChecked(false);
    QVERIFY(device.write("Get_Main_NTC_temp:412\r"));
    QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "41.2");
    window.findChild<QCheckBox *>("ChbWriteToConsole")->setChecked(true);
    QVERIFY(device.write("third\r"));
    QTRY_COMPARE(console(window)->lineCount(), 2);
    QCOMPARE(consoleLines(window), (QStringList{"first", "third"}));
}

void tst_SerialLink::shouldKeepThePendingLineAcrossStopAndStart()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    QVERIFY(device.write("Get_Main_NTC"));
    QTRY_COMPARE(window.SerialLine, "Get_Main_NTC");
    clickStartStop(window);
    QCOMPARE(window.SerialLine, "Get_Main_NTC");
    clickStartStop(window);
    QVERIFY(device.write("_temp:300\r"));
    QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "30");
}

// The board's parser is never re-entered while its box is open, yet every
// byte that arrives meanwhile is recorded at once (the console's store has
// each line); what waits for the board is bounded to whole lines, and once
// the box is closed the board shows the latest state.
void tst_SerialLink::shouldLoseNothingWhileAParserBoxIsOpen()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;

    QByteArray burst;
    int sent = 0;
    for (; burst.size() < 3 * BoardFeed::BacklogLimit; ++sent)
        burst += QStringLiteral("LEVEL1: temp:%1 humi: 600 line %2\r\n")
                     .arg(200 + sent % 100)
                     .arg(sent)
                     .toLatin1();
    qsizetype linesWhenOpened = -1, linesAfterBurst = -1, largestBacklog = 0;
    QString boardWhenOpened, boardAfterBurst;
    auto *temperature = window.findChild<QLabel *>("LblTemp1");
    ModalBoxCloser closer;
    closer.whileOpen = [&] {
        linesWhenOpened = console(window)->store().size();
        boardWhenOpened = temperature->text();
        std::thread writer([&] { device.write(burst); });
        QTimer backlog;
        connect(&backlog, &QTimer::timeout, [&] {
            largestBacklog = std::max(largestBacklog, window.session().boardFeed()->backlog());
        });
        backlog.start(1);
        QTRY_COMPARE_WITH_TIMEOUT(console(window)->store().size(), qsizetype(2 + sent), 30000);
        writer.join();
        linesAfterBurst = console(window)->store().size();
        boardAfterBurst = temperature->text();
    };
    // One write: the good line and the rejected one arrive in one delivery.
    QVERIFY(device.write("LEVEL1: temp:234 humi: 600\r\nLEVEL9: Back_Heat_On\r\n"));
    QTRY_COMPARE(closer.texts.size(), 1);
    QCOMPARE(linesWhenOpened, 2);      // the rejected line was on the console before its box
    QCOMPARE(boardWhenOpened, "23.4"); // and the board showed the line before it
    QCOMPARE(linesAfterBurst, 2 + sent); // recorded while the box was open
    QCOMPARE(boardAfterBurst, "23.4");   // the board waited
    QVERIFY2(largestBacklog <= BoardFeed::BacklogLimit, qPrintable(QString::number(largestBacklog)));
    QVERIFY(window.session().boardFeed()->dropped() > 0);
    QCryptographicHash received(QCryptographicHash::Sha1), expected(QCryptographicHash::Sha1);
    QTRY_COMPARE(console(window)->lineCount(), qsizetype(2 + sent));
    const QStringList lines = consoleLines(window).mid(2);
    received.addData(lines.join("\r\n").toLatin1() + "\r\n");
    expected.addData(burst);
    QCOMPARE(received.result().toHex(), expected.result().toHex());
    // The board caught up with the last line, and no line made of the ends
    // of two opened another box.
    QTRY_COMPARE(temperature->text(), QString::number((200 + (sent - 1) % 100) / 10.0));
    QCOMPARE(window.LastLevel, "1");
    QTRY_COMPARE(window.session().boardFeed()->backlog(), 0);
    QCOMPARE(closer.texts.size(), 1);
}

// A box that stays open holds the board back, never what is recorded: for
// as long as the parser's box is open, every line reaches the line log, the
// reading log, the store and the broker with the time it arrived, and an
// alarm is raised when it is due. VESK_BOX_SECONDS shortens the minute.
void tst_SerialLink::shouldRecordEverythingWhileAParserBoxStaysOpen()
{
    const int seconds = qEnvironmentVariableIsSet("VESK_BOX_SECONDS")
                            ? qEnvironmentVariableIntValue("VESK_BOX_SECONDS")
                            : 60;
    constexpr int PaceMs = 50;
    constexpr qint64 LateMs = 2000; // a receive time this much after the send is late
    const int count = seconds * 1000 / PaceMs;
    MqttBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port(), "vesk/#");
    QTRY_VERIFY(subscriber.isConnected());
    QTemporaryDir dir;
    const QString lineLog = dir.filePath("lines.log"), readingLog = dir.filePath("readings.csv");
    std::vector<qint64> sentAt(count, 0);
    auto tenthsOf = [count](int i) { return i < count / 2 ? 220 + i % 70 : 310 + i % 70; };
    QString storePath;
    int raisedWhileOpen = 0;
    qint64 raisedAt = 0;
    qsizetype mqttWhileOpen = 0;
    qint64 largestGrowth = 0;
    {
        PtyDevice device;
        TFormVeskMonitor window;
        window.show();
        AlarmRules rules;
        rules.delayMs = 0;
        rules.clearMs = 3'600'000;
        rules.silentOn = false;
        window.configureAlarms(rules);
        QSignalSpy alarms(&window.session(), &MonitoringSession::alarmChanged);
        window.session().openLineLog(lineLog);
        window.session().openReadingLog(readingLog);
        window.session().openHistoryStore(dir.path());
        window.session().publishTo(MqttTarget::parse(broker.url()));
        window.ComPort->setPort(device.path());
        clickStartStop(window);
        QTRY_VERIFY(window.ComPort->Connected());
        auto *temperature = window.findChild<QLabel *>("LblTemp1");
        ModalBoxCloser closer;
        closer.whileOpen = [&] {
            const qint64 rssBefore = residentBytes();
            std::atomic<bool> done{false};
            std::thread writer([&] {
                for (int i = 0; i < count; ++i) {
                    sentAt[i] = QDateTime::currentMSecsSinceEpoch();
                    device.write(QStringLiteral("LEVEL1: temp:%1 humi: 600 n%2\r\n")
                                     .arg(tenthsOf(i))
                                     .arg(i)
                                     .toLatin1());
                    std::this_thread::sleep_for(std::chrono::milliseconds(PaceMs));
                }
                done = true;
            });
            QTimer rss;
            connect(&rss, &QTimer::timeout, [&] {
                largestGrowth = std::max(largestGrowth, residentBytes() - rssBefore);
            });
            rss.start(500);
            QTRY_VERIFY_WITH_TIMEOUT(done.load(), (seconds + 30) * 1000);
            writer.join();
            // The last line's reading reached the broker while the box is still open.
            const QByteArray last = QByteArray::number(tenthsOf(count - 1) / 10.0);
            const auto published = [&] {
                qsizetype seen = 0;
                QByteArray newest;
                for (const auto &message : subscriber.messages()) {
                    if (message.topic.endsWith("/LblTemp1")) {
                        ++seen;
                        newest = message.payload;
                    }
                }
                mqttWhileOpen = seen;
                return newest;
            };
            QTRY_COMPARE_WITH_TIMEOUT(published(), last, 10000);
            raisedWhileOpen = int(alarms.size());
            for (const QList<QVariant> &event : alarms) {
                const auto alarm = event.at(0).value<AlarmEvent>();
                if (alarm.state == AlarmEvent::State::Raised && raisedAt == 0)
                    raisedAt = alarm.at;
            }
            QCOMPARE(temperature->text(), "29.5"); // the board waits behind its box
        };
        // In band, and a value no line of the minute repeats.
        QVERIFY(device.write("LEVEL1: temp:295 humi: 600\r\nLEVEL9: Back_Heat_On\r\n"));
        QTRY_COMPARE(closer.texts.size(), 1); // opened, kept open, then OK pressed
        // Closed: the window catches up, the console with every line and
        // the board with the latest state.
        QTRY_COMPARE_WITH_TIMEOUT(console(window)->lineCount(), qsizetype(2 + count), 10000);
        QTRY_COMPARE(temperature->text(), QString::number(tenthsOf(count - 1) / 10.0));
        QCOMPARE(closer.texts.size(), 1);
        storePath = HistoryStore::fileFor(dir.path(), device.path());
    } // the window closes: its logs and store write out what they hold

    QVERIFY2(raisedWhileOpen >= 1, "no alarm raised while the box was open");
    QVERIFY2(raisedAt - sentAt[count / 2] < LateMs,
             qPrintable(QStringLiteral("raised %1 ms after the first reading out of band")
                            .arg(raisedAt - sentAt[count / 2])));
    // The broker mirrors the newest values (several changes within its
    // gathering time go as one): it heard more than one a second, and the
    // last before the box was closed.
    QVERIFY2(mqttWhileOpen >= seconds, qPrintable(QString::number(mqttWhileOpen)));
    QVERIFY2(largestGrowth < 32 * 1024 * 1024, qPrintable(QString::number(largestGrowth)));

    // Every line in the line log, at the time it was sent.
    QFile lines(lineLog);
    QVERIFY(lines.open(QIODevice::ReadOnly));
    int logged = 0;
    for (const QByteArray &row : lines.readAll().split('\n')) {
        const qsizetype tab = row.indexOf('\t'), n = row.lastIndexOf(" n");
        if (tab < 0 || n < 0 || !row.contains("temp:"))
            continue;
        const int i = row.mid(n + 2).toInt();
        const qint64 at =
            QDateTime::fromString(QString::fromLatin1(row.left(tab)), Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        QVERIFY2(at >= sentAt[i] - 5 && at - sentAt[i] < LateMs,
                 qPrintable(QStringLiteral("line %1 logged %2 ms after it was sent")
                                .arg(i)
                                .arg(at - sentAt[i])));
        QCOMPARE(i, logged);
        ++logged;
    }
    QCOMPARE(logged, count);

    // Every reading in the reading log and the store, each at its time.
    // Rows after the box opened, oldest first: one per line, as each line
    // changed the value.
    const auto checkTimes = [&](const char *where,
                                const std::vector<std::pair<qint64, QString>> &rows) {
        int i = 0;
        for (const auto &[at, value] : rows) {
            if (at < sentAt[0] - 5 || (i == 0 && value == "29.5")) // from before the box
                continue;
            QVERIFY2(i < count, where);
            QCOMPARE(value, QString::number(tenthsOf(i) / 10.0));
            QVERIFY2(at >= sentAt[i] - 5 && at - sentAt[i] < LateMs,
                     qPrintable(QStringLiteral("%1: line %2 at %3 ms after it was sent")
                                    .arg(where)
                                    .arg(i)
                                    .arg(at - sentAt[i])));
            ++i;
        }
        QVERIFY2(i == count,
                 qPrintable(QStringLiteral("%1: %2 of %3 readings").arg(where).arg(i).arg(count)));
    };
    QFile readings(readingLog);
    QVERIFY(readings.open(QIODevice::ReadOnly));
    std::vector<std::pair<qint64, QString>> logRows;
    for (const QByteArray &row : readings.readAll().split('\n')) {
        const QList<QByteArray> cells = row.trimmed().split(',');
        if (cells.size() == 3 && cells[1] == "LblTemp1")
            logRows.emplace_back(
                QDateTime::fromString(QString::fromLatin1(cells[0]), Qt::ISODateWithMs)
                    .toMSecsSinceEpoch(),
                QString::fromLatin1(cells[2]));
    }
    checkTimes("reading log", logRows);
    std::vector<std::pair<qint64, QString>> storeRows;
    const auto temperature1 = boardfields::levelField(boardfields::LevelQuantity::Temperature, 1);
    storeexport::readInOrder(storePath, 0, std::numeric_limits<qint64>::max(),
                             [&](const storeexport::StoredSample &sample) {
                                 if (sample.field == temperature1)
                                     storeRows.emplace_back(sample.entry.time,
                                                            QString::number(sample.entry.value));
                             });
    checkTimes("store", storeRows);
}

void tst_SerialLink::shouldRecordWhileADialogIsOpen_data()
{
    QTest::addColumn<QString>("opens"); // what the user does to open it
    QTest::newRow("settings") << "BtnSettings";
    QTest::newRow("alarm rules") << "BtnAlarmRules";
    QTest::newRow("console save") << "ConsoleTools";
}

// Every dialog runs the event loop: lines keep reaching the line log while
// it is open, and the board keeps following.
void tst_SerialLink::shouldRecordWhileADialogIsOpen()
{
    QFETCH(QString, opens);
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.log");
    ListeningMonitor listening;
    auto &[device, window] = listening;
    window.show();
    window.session().openLineLog(path);
    QTimer::singleShot(0, &window, [&] {
        if (opens == "ConsoleTools")
            window.findChild<ConsoleTools *>()->save(false);
        else
            window.findChild<QPushButton *>(opens)->click();
    });
    bool recorded = false, boardFollowed = false, wasModal = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog == &window || wasModal)
            return;
        wasModal = true;
        for (int i = 0; i < 5; ++i)
            device.write(QStringLiteral("LEVEL2: temp:%1 humi: 600 while open\r\n").arg(240 + i).toLatin1());
        const auto logged = [&] {
            QFile log(path);
            return log.open(QIODevice::ReadOnly) ? log.readAll().count("while open") : 0;
        };
        // The log writes out at least once a second.
        recorded = QTest::qWaitFor([&] { return logged() == 5; }, 10000);
        boardFollowed = QTest::qWaitFor(
            [&] { return window.findChild<QLabel *>("LblTemp2")->text() == "24.4"; }, 5000);
        dialog->reject();
    });
    poll.start(10);
    QTRY_VERIFY_WITH_TIMEOUT(wasModal, 10000);
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(recorded, "the line log stood still while the dialog was open");
    QVERIFY2(boardFollowed, "the board stood still while the dialog was open");
}

void tst_SerialLink::shouldSurviveAnyBytes()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    std::mt19937 random(7);
    QByteArray noLineEnd(2 * 1024 * 1024, Qt::Uninitialized);
    for (char &c : noLineEnd) {
        do
            c = char(random());
        while (c == '\r');
    }
    {
        BackgroundWriter writer(device, noLineEnd);
        const QByteArray kept = QByteArray(noLineEnd).replace('\n', QByteArray());
        const qsizetype max = LineAssembler::MaxLineLength;
        // Cut into lines of the longest length kept whole, each marked as cut.
        QTRY_COMPARE_WITH_TIMEOUT(window.SerialLine.size(), kept.size() % max, 30000);
        QCOMPARE(console(window)->lineCount(), kept.size() / max);
        QByteArray joined;
        for (qsizetype i = 0; i < console(window)->lineCount(); ++i) {
            QCOMPARE(console(window)->store().bytes(i).size(), max);
            QVERIFY(console(window)->store().isCut(i));
            joined += console(window)->store().bytes(i).toByteArray();
        }
        QCOMPARE(joined + window.SerialLine.toLatin1(), kept);
    }
    ModalBoxCloser closer;
    QByteArray anyBytes(64 * 1024, Qt::Uninitialized);
    for (char &c : anyBytes)
        c = char(random() % 64 == 0 ? '\r' : random());
    QVERIFY(device.write(anyBytes + "\rEND"));
    QTRY_COMPARE_WITH_TIMEOUT(window.SerialLine, "END", 30000);
    QVERIFY(window.ComPort->Connected());
    QVERIFY(closer.allPlainText);
}

// 100 MB without a carriage return: the monitor holds a bounded line, not
// the whole stream (the console is not echoing, so it holds nothing).
void tst_SerialLink::shouldKeepMemoryBoundedWithoutCarriageReturns()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    window.findChild<QCheckBox *>("ChbWriteToConsole")->setChecked(false);
    const QByteArray megabyte(1024 * 1024, 'x');
    const qint64 before = residentBytes();
    qint64 peak = before;
    qsizetype longestPending = 0;
    {
        BackgroundWriter writer(device, megabyte, "\rEND", 100);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                peak = std::max(peak, residentBytes());
                longestPending = std::max(longestPending, window.SerialLine.size());
                return window.SerialLine == "END";
            }(),
            120000);
    }
    QVERIFY(longestPending <= LineAssembler::MaxLineLength);
    QVERIFY2(peak - before < 48 * 1024 * 1024,
             qPrintable(QStringLiteral("grew by %1 MiB").arg((peak - before) >> 20)));
}

void tst_SerialLink::shouldReportUnplugOnceAndResumeOnReplug()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("vesk");
    auto first = std::make_unique<PtyDevice>();
    QVERIFY(QFile::link(first->path(), link));
    TFormVeskMonitor window;
    window.ComPort->setPort(link);
    clickStartStop(window);
    QVERIFY(first->write("before\rGet_Main_NTC_temp:1"));
    QTRY_COMPARE(window.SerialLine, "Get_Main_NTC_temp:1");

    ModalBoxCloser closer;
    first.reset(); // unplugged in the middle of a line
    QTRY_COMPARE(lossBoxes(window).size(), 1);
    QVERIFY(lossBoxes(window).front()->text().startsWith(
        QStringLiteral("The connection to com port %1 was lost").arg(link)));
    QVERIFY(!lossBoxes(window).front()->isModal());
    QCOMPARE(caption(window), "Stop");
    QTest::qWait(300);
    QCOMPARE(lossBoxes(window).size(), 1); // told once, no spinning on the dead port
    QVERIFY(!lossBoxes(window).front()->text().contains("times"));

    PtyDevice second; // plugged back in under the same name
    QFile::remove(link);
    QVERIFY(QFile::link(second.path(), link));
    QTest::qWait(800); // reconnect attempts come every half second
    QVERIFY(second.write("23\rafter\r"));
    QTRY_COMPARE_WITH_TIMEOUT(console(window)->lineCount(), 4, 5000);
    // The broken line ends at the loss, marked as cut, and is not read: the
    // new device's first bytes never complete it.
    QCOMPARE(consoleLines(window), (QStringList{"before", "Get_Main_NTC_temp:1", "23", "after"}));
    QVERIFY(console(window)->store().isCut(1));
    QCOMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "0.00");
    // The box no longer says the connection is lost, but when it was and
    // since when it is back.
    QCOMPARE(lossBoxes(window).size(), 1);
    const QString told = lossBoxes(window).front()->text();
    QVERIFY2(told.contains(QRegularExpression(
                 "was lost at \\d\\d:\\d\\d:\\d\\d: .*\nIt is back since \\d\\d:\\d\\d:\\d\\d; "
                 "receiving has resumed\\.$")),
             qPrintable(told));
    clickStartStop(window);
    QCOMPARE(caption(window), "Start");
    QVERIFY(closer.texts.isEmpty()); // nothing modal on the way
}

// A device that comes and goes: one box, never modal, counting the losses;
// Stop is answered while it is open.
void tst_SerialLink::shouldNeverStackLossBoxes()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("vesk");
    TFormVeskMonitor window;
    window.ComPort->setPort(link);
    ModalBoxCloser closer;
    int mostBoxes = 0;
    for (int plug = 0; plug < 4; ++plug) {
        PtyDevice device;
        QFile::remove(link);
        QVERIFY(QFile::link(device.path(), link));
        if (plug == 0)
            clickStartStop(window);
        QVERIFY(device.write("line\r")); // waits in the port until the monitor is back
        QTRY_COMPARE_WITH_TIMEOUT(console(window)->lineCount(), plug + 1, 5000);
        device.unplug();
        QTRY_VERIFY(!lossBoxes(window).isEmpty() &&
                    (plug == 0 || lossBoxes(window).front()->text().contains(
                                      QStringLiteral("Lost %1 times").arg(plug + 1))));
        mostBoxes = std::max(mostBoxes, int(lossBoxes(window).size()));
    }
    QCOMPARE(mostBoxes, 1);
    QVERIFY(closer.texts.isEmpty());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    clickStartStop(window);
    QCOMPARE(caption(window), "Start");
}

void tst_SerialLink::shouldReleaseThePortWhenTheWindowCloses()
{
    PtyDevice device;
    {
        TFormVeskMonitor window;
        window.ComPort->setPort(device.path());
        window.show();
        clickStartStop(window);
        QVERIFY(device.write("LEVEL1: temp:250 humi: 600\r"));
        QVERIFY(window.close());
        QCOMPARE(caption(window), "Start");
        QVERIFY(!window.ComPort->Connected());
    }
    TFormVeskMonitor next;
    next.ComPort->setPort(device.path());
    ModalBoxCloser closer;
    clickStartStop(next);
    QCOMPARE(caption(next), "Stop");
    QVERIFY(closer.texts.isEmpty());
}

void tst_SerialLink::shouldReplayConsoleLinesWhole()
{
    PtyDevice device;
    TFormVeskMonitor window;
    window.resize(440, 412);
    window.ComPort->setPort(device.path());
    clickStartStop(window);
    const QString longLine =
        "LEVEL3: temp:250 humi: 600 Fan on" + QString(300, u' ') + "Back_Heat_On";
    QVERIFY(device.write(longLine.toLatin1() + "\r"));
    QTRY_COMPARE(console(window)->lineCount(), 1);
    clickStartStop(window);
    window.ParseLine("LEVEL1"); // replayed lines must be parsed as the device sent them
    window.findChild<QPushButton *>("Button1")->click();
    QCOMPARE(console(window)->lineCount(), 1);
    verifyBoard(window, "LblBackHeat3=ON|lime;LblFan3=ON|lime;LblBackHeat1=-|white");
    QCOMPARE(window.LastLevel, "3");
}

// The bundled simulator floods the port as fast as it is read; every line it
// sent must reach the console, in order.
void tst_SerialLink::shouldLoseNoLineOfASimulatorFlood()
{
    const int lines = 200000;
    QProcess sim;
    sim.start(QStringLiteral(VESK_SIM),
              {"--flood", "--count", QString::number(lines), "--seed", "5"});
    QVERIFY(sim.waitForReadyRead(5000));
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    TFormVeskMonitor window;
    window.ComPort->setPort(port);
    ModalBoxCloser closer;
    clickStartStop(window);
    QTRY_COMPARE_WITH_TIMEOUT(console(window)->lineCount(), qsizetype(lines), 60000);
    sim.terminate();
    sim.waitForFinished();

    ReportGenerator generator(5);
    QCryptographicHash sent(QCryptographicHash::Sha1), received(QCryptographicHash::Sha1);
    for (int count = 0; count < lines;) {
        for (const std::string &line : generator.nextCycle()) {
            if (count++ < lines)
                sent.addData(QByteArrayView(line.data(), qsizetype(line.size()) - 2));
        }
    }
    for (qsizetype i = 0; i < console(window)->lineCount(); ++i)
        received.addData(console(window)->store().bytes(i));
    QCOMPARE(received.result().toHex(), sent.result().toHex());
    QVERIFY(closer.texts.isEmpty());
    QTRY_COMPARE(window.session().boardFeed()->backlog(), 0); // the board has caught up
    QVERIFY(window.SerialLine.isEmpty());
}

// Lines the event thread had taken from the port when Stop was pressed, but
// no delivery had yet handed to the window, still reach console and board.
void tst_SerialLink::shouldDeliverWhatHadArrivedWhenStopped()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    QByteArray lines;
    for (int i = 0; i < 1000; ++i)
        lines += QByteArray("Get_Main_NTC_temp:") + QByteArray::number(100 + i % 900) + "\r\n";
    QVERIFY(device.write(lines));
    // The event loop does not run: the event thread reads, posts, and waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clickStartStop(window);
    QCOMPARE(caption(window), "Start");
    QCOMPARE(console(window)->lineCount(), 1000);
    QCOMPARE(console(window)->line(999), "Get_Main_NTC_temp:199");
    QCOMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "19.9");
}

// While the window is busy the monitor takes no more than its receive queue
// holds: the pseudo-terminal's writer waits, as a device on a real line is
// held back, and nothing is lost once the window follows again.
void tst_SerialLink::shouldHoldTheDeviceBackWhenTheWindowCannotFollow()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    QByteArray lines;
    for (int i = 0; lines.size() < 8 * 1024 * 1024; ++i)
        lines += QStringLiteral("LEVEL%1: temp:%2 humi: 600 line %3\r\n")
                     .arg(i % 5 + 1)
                     .arg(200 + i % 100)
                     .arg(i)
                     .toLatin1();
    std::atomic<qsizetype> written{0};
    std::thread writer([&] {
        for (qsizetype at = 0; at < lines.size(); at += 65536) {
            device.write(lines.mid(at, 65536));
            written += std::min<qsizetype>(65536, lines.size() - at);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the window does nothing
    const qsizetype takenWhileBusy = written;
    QTRY_COMPARE_WITH_TIMEOUT(written.load(), lines.size(), 30000);
    writer.join();
    QVERIFY2(takenWhileBusy <= TComPort::ReceiveQueueLimit + 512 * 1024,
             qPrintable(QString::number(takenWhileBusy)));
    QVERIFY(takenWhileBusy >= TComPort::ReceiveQueueLimit);
    QTRY_COMPARE_WITH_TIMEOUT(console(window)->lineCount(), qsizetype(lines.count('\r')), 30000);
    QCryptographicHash received(QCryptographicHash::Sha1), expected(QCryptographicHash::Sha1);
    for (qsizetype i = 0; i < console(window)->lineCount(); ++i) {
        received.addData(console(window)->store().bytes(i));
        received.addData("\r\n");
    }
    expected.addData(lines);
    QCOMPARE(received.result().toHex(), expected.result().toHex());
}

// Every line, echoed or not, in order, with times that never go back; the
// last ones written when the window closes with the port open.
void tst_SerialLink::shouldLogEveryLineWithItsReceiveTime()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.log");
    QStringList sent;
    {
        ListeningMonitor listening;
        auto &[device, window] = listening;
        window.show();
        window.session().openLineLog(path);
        window.findChild<QCheckBox *>("ChbWriteToConsole")->setChecked(false);
        for (int burst = 0; burst < 5; ++burst) {
            QByteArray bytes;
            for (int i = 0; i < 2000; ++i) {
                sent.append(
                    QStringLiteral("Get_Main_NTC_temp:%1 #%2").arg(100 + i % 900).arg(sent.size()));
                bytes += sent.back().toLatin1() + "\r\n";
            }
            QVERIFY(device.write(bytes));
            QTest::qWait(20);
        }
        sent.append("Get_Main_NTC_temp:777 last");
        QVERIFY(device.write(sent.back().toLatin1() + "\r\n"));
        QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "77.7");
        QVERIFY(window.close()); // the port is still open
    }
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = log.readAll().split('\n');
    QCOMPARE(rows.size(), sent.size() + 1);
    QCOMPARE(rows.back(), QByteArray());
    QDateTime previous;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const QByteArray stamp = rows[i].left(rows[i].indexOf('\t'));
        QCOMPARE(rows[i].mid(stamp.size() + 1), sent[i].toLatin1());
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODateWithMs);
        QVERIFY2(time.isValid() && stamp.size() == 29, stamp.constData());
        QVERIFY(!previous.isValid() || previous <= time);
        previous = time;
    }
}

void tst_SerialLink::shouldTellALogThatCannotOpen()
{
    TFormVeskMonitor window;
    ModalBoxCloser closer;
    window.session().openLineLog("/nonexistent/lines.log");
    QVERIFY(closer.texts.isEmpty()); // told from the event loop, never inside a delivery
    QTRY_COMPARE(closer.texts.size(), 1);
    QCOMPARE(closer.texts.front(),
             "The line log /nonexistent/lines.log cannot be opened: No such file or directory "
             "(Error: 2).\nMonitoring goes on without it.");
}

void tst_SerialLink::shouldLetTheUserTurnParserBoxesOff()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    auto *count = window.findChild<QLabel *>("LblParseErrors");
    QVERIFY(count && count->isHidden());
    ModalBoxCloser closer;
    closer.whileOpen = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        auto *noMore = box->findChild<QCheckBox *>("ChbNoMoreParseBoxes");
        QVERIFY(noMore && !noMore->isChecked()); // unticked unless the user ticks it
        if (closer.texts.size() == 2)
            noMore->setChecked(true);
    };
    QVERIFY(device.write("LEVEL7: Back_Heat_On\r"));
    QTRY_COMPARE(closer.texts.size(), 1);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(count->text(), "Parser errors: 1"); // counted from the first, box or not
    QVERIFY(!count->isHidden());
    QVERIFY(device.write("LEVEL7: Back_Heat_On\r"));
    QTRY_COMPARE(closer.texts.size(), 2);
    QByteArray more;
    for (int i = 0; i < 50; ++i)
        more += "Evm_temp:abc\r\nGet_Main_NTC_temp:123\r\n";
    QVERIFY(device.write(more + "END\r"));
    QTRY_COMPARE(console(window)->line(console(window)->lineCount() - 1), "END");
    QCOMPARE(closer.texts.size(), 2);                 // no box after the user said so
    QTRY_COMPARE(count->text(), "Parser errors: 52"); // shown within a frame
    QVERIFY(!count->isHidden());
    QTRY_COMPARE(window.findChild<QLabel *>("LblMainTemp")->text(), "12.3"); // parsing goes on
    window.ParseLine("Evm_temp:xyz"); // the replay's path counts too
    QCOMPARE(count->text(), "Parser errors: 53");
    QCOMPARE(closer.texts.size(), 2);
}

// A box shows the start and the end of a long line and how much was left out.
void tst_SerialLink::shouldShowALongLineShortened()
{
    TFormVeskMonitor window;
    ModalBoxCloser closer;
    const QString line = "LEVEL7: Back_Heat_On" + QString(10 * 1024 * 1024, u'x') + "THE END";
    window.ParseLine(line);
    QCOMPARE(closer.texts.size(), 1);
    const QStringList shown = closer.texts.front().split("\r\n");
    QCOMPARE(shown.size(), 3);
    for (int part : {0, 1}) {
        QVERIFY2(shown[part].size() < 200, qPrintable(shown[part]));
        QVERIFY(shown[part].endsWith("xxxTHE END"));
        QVERIFY2(
            shown[part].contains(QStringLiteral("(%1 characters left out)")
                                     .arg((part == 0 ? line.size() : line.size() - 8) - 2 * 72)),
            qPrintable(shown[part]));
    }
    QVERIFY(shown[0].startsWith("LEVEL7: Back_Heat_Onxxx"));
    QVERIFY(shown[1].startsWith("Back_Heat_Onxxx"));
    QCOMPARE(shown[2], "No status field named 'LblBackHeat7'");
}

void tst_SerialLink::shouldQuoteControlCodesInTheBox_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("shown"); // the line, the piece, the message
    QTest::newRow("title, bell, carriage return")
        << QString("LEVEL7: Back_Heat_On\x1b]0;owned\x07\rok")
        << QStringList{"LEVEL7: Back_Heat_On\\x1b]0;owned\\x07\\rok",
                       "Back_Heat_On\\x1b]0;owned\\x07\\rok",
                       "No status field named 'LblBackHeat7'"};
    QTest::newRow("NUL and bell as a number")
        << QString::fromUtf16(u"Evm_temp:\0\x07", 11)
        << QStringList{"Evm_temp:\\x00\\x07", "\\x00\\x07",
                       "'\\x00\\x07' is not a valid floating point value"};
    QTest::newRow("escape sequence as a number")
        << QString("Evm_temp:\x1b[2J")
        << QStringList{"Evm_temp:\\x1b[2J", "\\x1b[2",
                       "'\\x1b[2' is not a valid floating point value"};
}

// The box keeps its three parts on their own lines; within them, every
// control code the device sent is shown as its escape, never acted on.
void tst_SerialLink::shouldQuoteControlCodesInTheBox()
{
    QFETCH(QString, line);
    QFETCH(QStringList, shown);
    TFormVeskMonitor window;
    ModalBoxCloser closer;
    window.ParseLine(line);
    QCOMPARE(closer.texts.size(), 1);
    QCOMPARE(closer.texts.front().split("\r\n"), shown);
}

void tst_SerialLink::shouldAnswerStopAndCloseUnderAFlood_data()
{
    QTest::addColumn<bool>("closeTheWindow");
    QTest::newRow("stop") << false;
    QTest::newRow("closeTheWindow") << true;
}

// A flood the window cannot follow: the window's own events still get their
// turn between deliveries, and every line that reached the window is whole
// and in order.
void tst_SerialLink::shouldAnswerStopAndCloseUnderAFlood()
{
    QFETCH(bool, closeTheWindow);
    QProcess sim;
    sim.start(QStringLiteral(VESK_SIM), {"--flood", "--seed", "9"});
    QVERIFY(sim.waitForReadyRead(5000));
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    TFormVeskMonitor window;
    window.ComPort->setPort(port);
    window.show();
    ModalBoxCloser closer;
    clickStartStop(window);
    QTRY_VERIFY(console(window)->lineCount() > 50000);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    QTRY_VERIFY(ticks >= 20); // a timer is served between deliveries
    bool answered = false;
    QTimer::singleShot(0, &window, [&] {
        if (closeTheWindow)
            window.close();
        else
            clickStartStop(window);
        answered = true;
    });
    QTRY_VERIFY(answered);
    QVERIFY(!window.ComPort->Connected());
    QCOMPARE(caption(window), "Start");
    QCOMPARE(window.isVisible(), !closeTheWindow);
    sim.terminate();
    sim.waitForFinished();

    ReportGenerator generator(9);
    const qsizetype received = console(window)->lineCount();
    qsizetype compared = 0;
    while (compared < received) {
        for (const std::string &line : generator.nextCycle()) {
            if (compared == received)
                break;
            const QByteArrayView expected(line.data(), qsizetype(line.size()) - 2);
            QCOMPARE(console(window)->store().bytes(compared), expected);
            ++compared;
        }
    }
    QVERIFY(closer.texts.isEmpty());
}

QTEST_MAIN(tst_SerialLink)
#include "tst_SerialLink.moc"

// The board's history as the user meets it: a double-click on a row opens
// its trends (non-modal, one window per row), the trends follow the device
// through a real pseudo-terminal, and --log writes each change as a CSV row,
// telling a failure once while the board goes on following the device.
#include "BoardHistoryLinks.h"
#include "FrmVeskMonitor.h"
#include "ListeningMonitor.h"
#include "ModalBoxCloser.h"
#include "PtyDevice.h"
#include "TComPort.h"
#include "TrendChart.h"
#include "TrendsWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace
{
QString boardText(const TFormVeskMonitor &window, const char *name)
{
    return window.findChild<QLabel *>(name)->text();
}
} // namespace

class tst_BoardHistory : public QObject
{
    Q_OBJECT
private slots:
    void shouldOpenARowsHistoryOnDoubleClick_data();
    void shouldOpenARowsHistoryOnDoubleClick();
    void shouldFollowTheDeviceInTheTrends();
    void shouldLogEachChangeAsACsvRow();
    void shouldTellAReadingLogFailureOnceAndKeepFollowing_data();
    void shouldTellAReadingLogFailureOnceAndKeepFollowing();
};

void tst_BoardHistory::shouldOpenARowsHistoryOnDoubleClick_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("title"); // empty: no history behind it

    QTest::newRow("mainTitle") << "Label6"
                               << "MAIN history";
    QTest::newRow("mainValue") << "LblMainTemp"
                               << "MAIN history";
    QTest::newRow("evmHumidity") << "LblEvmHumidity"
                                 << "EVM history";
    QTest::newRow("levelTitle") << "Label3"
                                << "LEVEL3 history";
    QTest::newRow("levelLastRun") << "LblBackHeatTime5"
                                  << "LEVEL5 history";
    QTest::newRow("levelFan") << "LblFan1"
                              << "LEVEL1 history";
    QTest::newRow("allLevels") << "LblAllFan"
                               << "ALL LEVELS history";
    QTest::newRow("harvesting") << "Label9"
                                << "HARVESTING history";
    QTest::newRow("columnHeader") << "Label11"
                                  << "";
    QTest::newRow("note") << "Label16"
                          << "";
}

void tst_BoardHistory::shouldOpenARowsHistoryOnDoubleClick()
{
    QFETCH(QString, component);
    QFETCH(QString, title);
    TFormVeskMonitor window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QWidget *>(component);
    QVERIFY(label);
    QCOMPARE(label->toolTip().contains(u"Double-click"), !title.isEmpty());

    QTest::mouseDClick(label, Qt::LeftButton);
    QTest::mouseDClick(label, Qt::LeftButton); // again: the same window, raised
    const auto opened = window.findChildren<TrendsWindow *>();
    if (title.isEmpty()) {
        QVERIFY(opened.isEmpty());
        return;
    }
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.front()->windowTitle(), title);
    QVERIFY(opened.front()->isVisible());
    QVERIFY(opened.front()->isWindow());
    // Not modal: the main window still answers.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(window.findChild<QPushButton *>("ButtonStartStop")->isEnabled());
    // It goes with the main window.
    QPointer<TrendsWindow> trends = opened.front();
    window.close();
    QVERIFY(!trends || !trends->isVisible());
}

void tst_BoardHistory::shouldFollowTheDeviceInTheTrends()
{
    ListeningMonitor listening;
    auto &[device, window] = listening;
    window.show();
    TrendsWindow *trends = window.historyLinks()->openTrends(2); // LEVEL1
    QVERIFY(QTest::qWaitForWindowExposed(trends));
    for (int value : {215, 236, 281}) {
        QVERIFY(device.write(
            QStringLiteral("LEVEL1: temp:%1 humi: 600 Fan on\r\n").arg(value).toLatin1()));
        QTRY_COMPARE(trends->chart()->lastFrame().panes[0].lines[0].columns.back().high,
                     float(value) / 10);
    }
    const auto &temperature = window.history().series(
        boardfields::levelField(boardfields::LevelQuantity::Temperature, 1));
    QCOMPARE(temperature.sampleCount(), 3);
    QVERIFY(temperature.isHolding());
    // Stop ends the values: the pause is not drawn as held.
    clickStartStop(window);
    QVERIFY(!temperature.isHolding());
}

// Changes only, in order, with the delivery's time, a point whatever the
// locale, and the rows of the last deliveries written when the window closes
// with the port still open.
void tst_BoardHistory::shouldLogEachChangeAsACsvRow()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir dir;
    const QString path = dir.filePath("readings.csv");
    {
        ListeningMonitor listening;
        auto &[device, window] = listening;
        window.openReadingLog(path);
        const QByteArray lines[] = {
            "LEVEL2: temp:235 humi: 615 Fan on\r\n",
            "LEVEL2: temp:235 humi: 620 Fan on\r\n", // only the humidity changed
            "        Back_Heat_Time:=1,2 \"x\"\r\n", " Harvest begain\r\n",
            "Evm_temp:-05 Humidity: 999\r\n",
        };
        for (const QByteArray &line : lines) {
            QVERIFY(device.write(line));
            QTest::qWait(30);
        }
        QTRY_COMPARE(boardText(window, "LblEvmHumidity"), QStringLiteral("99,9"));
        QCOMPARE(boardText(window, "LblTemp2"), QStringLiteral("23,5"));
        QVERIFY(window.close());
    }
    QLocale::setDefault(QLocale::c());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    const QList<QByteArray> expected = {
        "time,field,value",    "LblTemp2,23.5",
        "LblHumidity2,61.5",   "LblFan2,ON",
        "LblHumidity2,62",     "LblBackHeatTime2,\"'=1,2 \"\"x\"\"\"",
        "LblHarvesting,ON",    "LblEvmTemp,-0.5",
        "LblEvmHumidity,99.9", "",
    };
    QCOMPARE(rows.size(), expected.size());
    QCOMPARE(rows.front(), expected.front());
    const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,)"));
    QDateTime previous;
    for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
        const QString row = QString::fromUtf8(rows[i]);
        const auto match = stamp.match(row);
        QVERIFY2(match.hasMatch(), rows[i].constData());
        QCOMPARE(rows[i].mid(match.capturedLength()), expected[i]);
        const QDateTime time =
            QDateTime::fromString(match.captured().chopped(1), Qt::ISODateWithMs);
        QVERIFY(time.isValid() && (!previous.isValid() || previous <= time));
        previous = time;
    }
}

void tst_BoardHistory::shouldTellAReadingLogFailureOnceAndKeepFollowing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("cannotOpen")
        << "/nonexistent/readings.csv"
        << "The reading log /nonexistent/readings.csv cannot be opened: No such file or "
           "directory (Error: 2).\nMonitoring goes on without it.";
    QTest::newRow("diskFull") << "/dev/full"
                              << "The reading log /dev/full cannot be written: No space left on "
                                 "device (Error: 28).\nReadings are no longer logged; monitoring "
                                 "goes on.";
}

void tst_BoardHistory::shouldTellAReadingLogFailureOnceAndKeepFollowing()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    ListeningMonitor listening;
    auto &[device, window] = listening;
    ModalBoxCloser closer;
    window.openReadingLog(path);
    // Changes over more than one of the log's write intervals.
    for (int i = 0; i < 30; ++i) {
        QVERIFY(device.write(QStringLiteral("Get_Main_NTC_temp:%1\r\n").arg(100 + i).toLatin1()));
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 5000);
    QCOMPARE(closer.texts.front(), message);
    QVERIFY(closer.allPlainText);
    QVERIFY(device.write("Get_Main_NTC_temp:555\r\n"));
    QTRY_COMPARE(boardText(window, "LblMainTemp"), QStringLiteral("55.5"));
    QTest::qWait(1500);
    QCOMPARE(closer.texts.size(), 1);
}

QTEST_MAIN(tst_BoardHistory)
#include "tst_BoardHistory.moc"

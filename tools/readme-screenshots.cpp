// Draws the README's pictures of the settings dialog, of a board after Stop
// and of trends after a restart from the real widgets, offscreen:
//   readme-screenshots DIR   ->  DIR/settings.png, DIR/stale-board.png,
//                                DIR/trends-restart.png, DIR/alarms.png,
//                                DIR/alarms-dialog.png
// A build machine has no USB device, so the dialog is shown the system's
// port list of a machine with one cabinet plugged in (a stand-in list; the
// stable name is a real link in /tmp/serial/by-id, made and removed here).
#include "AlarmsDialog.h"
#include "AppFont.h"
#include "BoardFreshness.h"
#include "FrmVeskMonitor.h"
#include "HistoryStore.h"
#include "PortFinder.h"
#include "PtyDevice.h"
#include "TComPort.h"
#include "TrendsWindow.h"
#include "widgets/TComSetupFrm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

namespace
{
// Two runs of a level written to a store, the monitor not running for two
// hours between them, read back as the next start does.
bool drawTrendsAfterARestart(const QString &file)
{
    using namespace boardfields;
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyACM0.sqlite");
    const qint64 end = QDateTime::currentMSecsSinceEpoch() / 60'000 * 60'000;
    const qint64 start = end - 12 * 3600'000LL;
    {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        for (qint64 s = 0; s < 12 * 3600; s += 5) {
            if (s == 6 * 3600)
                history.interrupt(); // the monitor was closed
            if (s >= 6 * 3600 && s < 8 * 3600)
                continue;
            const double hour = double(s) / 3600;
            history.beginWrites(start + s * 1000);
            history.readingWritten(levelField(LevelQuantity::Temperature, 3),
                                   std::round((24 + 2.5 * std::sin(hour / 2)) * 10) / 10);
            history.readingWritten(levelField(LevelQuantity::Humidity, 3),
                                   std::round((62 - 6 * std::sin(hour / 3)) * 10) / 10);
            history.readingWritten(levelField(LevelQuantity::HeaterTemperature, 3),
                                   std::round((30 + 4 * std::sin(hour)) * 10) / 10);
            history.markWritten(levelField(LevelQuantity::Fan, 3), int(hour * 3) % 4 == 0);
            history.markWritten(levelField(LevelQuantity::Heater, 3), int(hour * 2) % 3 == 0);
            history.endWrites();
        }
        history.setSink(nullptr);
    }
    ReadingHistory history;
    HistoryStore store(path, history, {});
    TrendsWindow trends(history, 4, nullptr, [end] { return end; });
    trends.resize(900, 560);
    trends.show();
    return trends.grab().save(file);
}

// Two levels too warm, raised at once (no delay), the board and the Alarms
// page side by side as one picture, and the rules dialog.
bool drawAlarms(const QString &file, const QString &dialogFile)
{
    AlarmRules rules;
    rules.delayMs = 0;
    PtyDevice device;
    TFormVeskMonitor window;
    window.configureAlarms(rules);
    window.ComPort->setPort(device.path());
    window.show();
    window.findChild<QPushButton *>("ButtonStartStop")->click();
    device.write("Get_Main_NTC_temp:287\r\nEvm_temp:241 Humidity: 612\r\n"
                 "LEVEL1: temp:235 humi: 650 Fan off\r\nLEVEL2: temp:334 humi: 771 Fan on\r\n"
                 "LEVEL3: temp:214 humi: 540 Fan off\r\nLEVEL4: temp:251 humi: 612 Fan on\r\n"
                 "LEVEL5: temp:312 humi: 590 Fan on\r\n");
    QElapsedTimer waited;
    waited.start();
    while (window.session().alarms().tracker().raisedCount() < 2 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    auto *pages = window.findChild<QTabWidget *>("PageControl1");
    pages->setCurrentIndex(0);
    const QPixmap board = window.grab();
    pages->setCurrentWidget(window.findChild<QWidget *>("TabAlarms"));
    const QPixmap page = window.grab();
    QPixmap both(board.width() * 2 + 8, board.height());
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, board);
    painter.drawPixmap(board.width() + 8, 0, page);
    painter.end();
    AlarmsDialog dialog(AlarmRules{});
    dialog.show();
    return both.save(file) && dialog.grab().save(dialogFile);
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installApplicationFont(app);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

    QDir byId(QStringLiteral("/tmp/serial/by-id"));
    byId.mkpath(QStringLiteral("."));
    const QString stable = byId.filePath("usb-Brenmark_VESK_main_board_0042-if00");
    QFile::link(QStringLiteral("/dev/null"), stable);
    PortFinder::byIdFolder = byId.path();
    PortFinder::enumerate = [] {
        return QList<PortFinder::SystemPort>{
            {"ttyACM0", "/dev/null", "Brenmark", "VESK main board", true},
            {"ttyS0", "/dev/ttyS0", {}, {}, false},
            {"ttyS1", "/dev/ttyS1", {}, {}, false}};
    };

    TFormVeskMonitor window;
    window.ComPort->setPort(stable);
    TComSetupFrm settings(*window.ComPort);
    settings.show();
    const bool settingsSaved = settings.grab().save(QDir(out).filePath("settings.png"));

    for (const char *line : {"Get_Main_NTC_temp:287", "Evm_temp:241 Humidity: 612",
                             "LEVEL1: temp:235 humi: 650 Fan off", "        Back_Heat_Off",
                             "        Get_Back_NTC_temp:312", "LEVEL2: temp:306 humi: 771 Fan on",
                             "        Back_Heat_Off", "        Get_Back_NTC_temp:298",
                             "LEVEL3: temp:214 humi: 540 Fan off", "        Back_Heat_On",
                             "        Get_Back_NTC_temp:355"})
        window.ParseLine(QString::fromLatin1(line));
    window.boardFreshness()->portStopped();
    window.show();
    window.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(0);
    const bool boardSaved = window.grab().save(QDir(out).filePath("stale-board.png"));
    QFile::remove(stable);
    const bool trendsSaved = drawTrendsAfterARestart(QDir(out).filePath("trends-restart.png"));
    const bool alarmsSaved =
        drawAlarms(QDir(out).filePath("alarms.png"), QDir(out).filePath("alarms-dialog.png"));
    const bool saved = settingsSaved && boardSaved && trendsSaved && alarmsSaved;
    std::printf("%s\n", saved ? "saved" : "not saved");
    return saved ? 0 : 1;
}

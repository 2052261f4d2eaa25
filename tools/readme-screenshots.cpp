// Draws the README's pictures of the settings dialog and of a board after
// Stop from the real widgets, offscreen:
//   readme-screenshots DIR   ->  DIR/settings.png, DIR/stale-board.png
// A build machine has no USB device, so the dialog is shown the system's
// port list of a machine with one cabinet plugged in (a stand-in list; the
// stable name is a real link in /tmp/serial/by-id, made and removed here).
#include "AppFont.h"
#include "BoardFreshness.h"
#include "FrmVeskMonitor.h"
#include "PortFinder.h"
#include "TComPort.h"
#include "widgets/TComSetupFrm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>

#include <cstdio>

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

    for (const char *line :
         {"Get_Main_NTC_temp:287", "Evm_temp:241 Humidity: 612", "LEVEL1: temp:235 humi: 650 Fan off",
          "        Back_Heat_Off", "        Get_Back_NTC_temp:312", "LEVEL2: temp:306 humi: 771 Fan on",
          "        Back_Heat_Off", "        Get_Back_NTC_temp:298", "LEVEL3: temp:214 humi: 540 Fan off",
          "        Back_Heat_On", "        Get_Back_NTC_temp:355"})
        window.ParseLine(QString::fromLatin1(line));
    window.boardFreshness()->portStopped();
    window.show();
    window.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(0);
    const bool boardSaved = window.grab().save(QDir(out).filePath("stale-board.png"));
    QFile::remove(stable);
    std::printf("%s\n", settingsSaved && boardSaved ? "saved" : "not saved");
    return settingsSaved && boardSaved ? 0 : 1;
}

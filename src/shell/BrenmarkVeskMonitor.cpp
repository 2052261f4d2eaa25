#include "AppFont.h"
#include "FrmVeskMonitor.h"
#include "TComPort.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <csignal>

int main(int argc, char *argv[])
{
    // A write to a lost reader or past a file size limit fails, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brenmark VESK monitor"));
    // Ties the window to its menu entry and icon where the package installed them.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.veskmonitor.VeskMonitor"));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("io.github.veskmonitor.VeskMonitor")));
    installApplicationFont(app);

    // Beyond the stored settings: the port to use on this system, and a log.
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Watches a VESK device on a serial port."));
    options.addHelpOption();
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("Serial port to open on Start (ttyACM0, /dev/...)."),
        QStringLiteral("NAME"));
    options.addOption(port);
    const QCommandLineOption lineLog(
        QStringLiteral("log-lines"),
        QStringLiteral("Append every received line to FILE, after its receive time and a tab."),
        QStringLiteral("FILE"));
    options.addOption(lineLog);
    const QCommandLineOption readingLog(
        QStringLiteral("log"),
        QStringLiteral("Append a CSV row (time,field,value) to FILE for every value of the "
                       "board that changes."),
        QStringLiteral("FILE"));
    options.addOption(readingLog);
    options.process(app);

    TFormVeskMonitor window;
    if (options.isSet(port))
        window.ComPort->setPort(options.value(port));
    if (options.isSet(lineLog))
        window.openLineLog(options.value(lineLog));
    if (options.isSet(readingLog))
        window.openReadingLog(options.value(readingLog));
    window.show();
    return app.exec();
}

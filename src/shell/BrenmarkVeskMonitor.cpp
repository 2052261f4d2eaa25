#include "AppFont.h"
#include "FrmVeskMonitor.h"
#include "TComPort.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brenmark VESK monitor"));
    installApplicationFont(app);

    // One option beyond the stored settings: the port to use on this system.
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Watches a VESK device on a serial port."));
    options.addHelpOption();
    const QCommandLineOption port(
        QStringLiteral("port"), QStringLiteral("Serial port to open on Start (ttyACM0, /dev/...)."),
        QStringLiteral("NAME"));
    options.addOption(port);
    options.process(app);

    TFormVeskMonitor window;
    if (options.isSet(port))
        window.ComPort->setPort(options.value(port));
    window.show();
    return app.exec();
}

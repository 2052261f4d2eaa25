#include "AppFont.h"
#include "CommandLine.h"
#include "DesktopSession.h"
#include "Exception.h"
#include "FrmVeskMonitor.h"
#include "Headless.h"
#include "LastPort.h"
#include "PortFinder.h"
#include "SingleWindow.h"
#include "StopRequests.h"
#include "TComPort.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

namespace
{
void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brenmark VESK monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
}

// The port Start opens when none is given: the last one that opened, unless
// it is gone and exactly one USB serial device is there instead.
QString startPort(const CommandLine &line)
{
    if (!line.port.isEmpty())
        return line.port;
    QString remembered;
    try {
        remembered = lastport::load();
    } catch (const Exception &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
    }
    if (PortFinder::exists(remembered))
        return remembered;
    const QString sole = PortFinder::soleUsbDevice();
    if (!sole.isEmpty())
        return sole;
    return remembered.isEmpty() ? TFormVeskMonitor::DefaultPort : remembered;
}
} // namespace

int main(int argc, char *argv[])
{
    StopRequests::prepareProcess();

    {
        // --help and --version answer without a display.
        QCoreApplication options(argc, argv);
        nameApplication();
        CommandLine::answerHelpAndVersion(options.arguments());
        if (const int code = CommandLine::runCommand(options.arguments()); code >= 0)
            return code;
        if (headless::isAsked(options.arguments())) // no display, no window
            return headless::run(options);
        if (!desktopsession::hasDisplay(options.arguments())) {
            std::fprintf(stderr, "No display found. To record without a window: vesk-monitor "
                                 "--headless --port PORT\n");
            return 1;
        }
    }

    desktopsession::leaveOwnConsole();
    QApplication app(argc, argv);
    nameApplication();
    // Ties the window to its menu entry and icon where the package installed them.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.veskmonitor.VeskMonitor"));
    // Where no theme has it (Windows), the copy built into the program.
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("io.github.veskmonitor.VeskMonitor"),
                         QIcon(QStringLiteral(":/io.github.veskmonitor.VeskMonitor.png"))));
    installApplicationFont(app);
    const CommandLine line = CommandLine::parse(app);

    // Made before the window and gone after it: a second signal while the
    // window and its logs are going must not end the program half way.
    StopRequests stops;
    // A second start for a port this user's window watches brings that
    // window forward and ends here.
    const QString port = startPort(line);
    if (SingleWindow::bringForward(port))
        return 0;
    TFormVeskMonitor window;
    window.ComPort->setPort(port);
    SingleWindow single;
    single.answerFor(port, &window);
    QObject::connect(&window.session(), &MonitoringSession::opened, &single,
                     [&] { single.answerFor(window.ComPort->port(), &window); });
    window.setPortChosen(!line.port.isEmpty());
    line.configure(window.session());
    window.notifyOnDesktop();

    // A stop asked for from outside leaves every event loop, boxes included;
    // the window is then closed as the user would close it.
    bool signalled = false;
    QObject::connect(&stops, &StopRequests::requested, &app, [&signalled] {
        signalled = true;
        QCoreApplication::exit(0);
    });

    window.show();
    if (line.start)
        QTimer::singleShot(0, &window, &TFormVeskMonitor::ButtonStartStopClick);
    const int code = app.exec();
    // Windows' end of the session quits the loop before a stop it asked for is delivered.
    if (signalled || stops.wasAsked())
        window.closeQuietly();
    return code;
}

#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

CommandLine CommandLine::parse(const QCoreApplication &app)
{
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Watches a VESK device on a serial port."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Serial port to open on Start (ttyACM0, /dev/...). Without it, the last "
                       "port that opened, or else the one USB serial device present."),
        QStringLiteral("NAME"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Press Start as soon as the window is shown."));
    const QCommandLineOption lineLog(
        QStringLiteral("log-lines"),
        QStringLiteral("Append every received line to FILE, after its receive time and a tab."),
        QStringLiteral("FILE"));
    const QCommandLineOption readingLog(
        QStringLiteral("log"),
        QStringLiteral("Append a CSV row (time,field,value) to FILE for every value of the "
                       "board that changes."),
        QStringLiteral("FILE"));
    options.addOptions({port, start, lineLog, readingLog});
    options.process(app);

    CommandLine line;
    line.port = options.value(port);
    line.lineLog = options.value(lineLog);
    line.readingLog = options.value(readingLog);
    line.start = options.isSet(start);
    return line;
}

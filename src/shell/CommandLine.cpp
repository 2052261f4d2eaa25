#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace
{
struct Options {
    QCommandLineParser parser;
    QCommandLineOption help, version;
    const QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("Serial port to open on Start (ttyACM0, /dev/...). Without it, the last "
                       "port that opened, or else the one USB serial device present."),
        QStringLiteral("NAME")};
    const QCommandLineOption start{QStringLiteral("start"),
                                   QStringLiteral("Press Start as soon as the window is shown.")};
    const QCommandLineOption lineLog{
        QStringLiteral("log-lines"),
        QStringLiteral("Append every received line to FILE, after its receive time and a tab."),
        QStringLiteral("FILE")};
    const QCommandLineOption readingLog{
        QStringLiteral("log"),
        QStringLiteral("Append a CSV row (time,field,value) to FILE for every value of the "
                       "board that changes."),
        QStringLiteral("FILE")};

    Options() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
            QStringLiteral("Watches a VESK device on a serial port."));
        parser.addOptions({port, start, lineLog, readingLog});
    }
};
} // namespace

void CommandLine::answerHelpAndVersion(const QStringList &arguments)
{
    Options options;
    options.parser.parse(arguments); // errors wait for the full parse
    if (options.parser.isSet(options.version))
        options.parser.showVersion();
    if (options.parser.isSet(options.help)) // not --help-all: it lists the GUI's options too
        options.parser.showHelp(0);
}

CommandLine CommandLine::parse(const QCoreApplication &app)
{
    Options options;
    options.parser.process(app);
    CommandLine line;
    line.port = options.parser.value(options.port);
    line.lineLog = options.parser.value(options.lineLog);
    line.readingLog = options.parser.value(options.readingLog);
    line.start = options.parser.isSet(options.start);
    return line;
}

/*
 * Turns the program's arguments into a printed answer, a one-off command with an exit code, or a
 * filled CommandLine that is applied to a session. Each stage builds its own Options and parses
 * anew. In main, answerHelpAndVersion comes first, then runCommand, then parse and last configure;
 * the first two pass over parse errors because parse reports them. The helpers throw Exception for
 * what the user must be told, and runCommand and parse turn that into a line on standard error and
 * exit code 1.
 */
#include "CommandLine.h"

#include "AlarmSettings.h"
#include "CommandRunner.h"
#include "MonitoringSession.h"

#include "Exception.h"
#include "HistoryStore.h"
#include "StoreExport.h"
#include "StoreImport.h"
#include "SystemPorts.h"
#include "SystemService.h"
#include "TimeOption.h"
#include "UserFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
// The parser and every option this code looks up, built afresh by each stage. Member order
// matters: the parser must exist before help and version, which the constructor takes from it, and
// the other options are built by their initialisers before the constructor's body registers them.
struct Options {
    QCommandLineParser parser;
    QCommandLineOption help, version;
    const QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("Serial port to open on Start (%1). Without it, the last port that "
                       "opened, or else the one USB serial device present.")
            .arg(systemports::examples()),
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

    const QCommandLineOption historyDir{
        QStringLiteral("history-dir"),
        QStringLiteral("Keep the history stores in DIR (default: $XDG_DATA_HOME/vesk-monitor, or "
                       "~/.local/share/vesk-monitor; with neither variable set it is needed)."),
        QStringLiteral("DIR")};
    const QCommandLineOption noHistoryStore{
        QStringLiteral("no-history-store"),
        QStringLiteral("Keep the history in memory only, for this run.")};
    const QCommandLineOption keepDays{
        QStringLiteral("keep-days"),
        QStringLiteral("Drop stored readings older than N days (default: keep all)."),
        QStringLiteral("N")};
    const QCommandLineOption alarmAfter{
        QStringLiteral("alarm-after"),
        QStringLiteral("Raise a reading's alarm once it has been outside its band for SECONDS "
                       "(default: the Alarms settings, 300)."),
        QStringLiteral("SECONDS")};
    const QCommandLineOption silentAfter{
        QStringLiteral("silent-after"),
        QStringLiteral("Raise the silent device's alarm after SECONDS without a report line "
                       "(default: the Alarms settings, 30)."),
        QStringLiteral("SECONDS")};
    const QCommandLineOption onAlarm{
        QStringLiteral("on-alarm"),
        QStringLiteral("Run COMMAND (with %1) for every alarm raised and cleared, its details "
                       "in VESK_ALARM_* environment variables.")
            .arg(CommandRunner::shellName()),
        QStringLiteral("COMMAND")};
    const QCommandLineOption mqtt{
        QStringLiteral("mqtt"),
        QStringLiteral("Publish every changed value, the alarms and the status to an MQTT broker "
                       "at mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX] (prefix: vesk; not "
                       "starting with $, without + or #), with Home Assistant discovery. TLS "
                       "(mqtts://) is not supported yet."),
        QStringLiteral("URL")};
    const QCommandLineOption mqttPasswordFile{
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("The MQTT password is the first line of FILE (or set VESK_MQTT_PASSWORD), "
                       "so it is not on the process list."),
        QStringLiteral("FILE")};
    const QCommandLineOption headless{
        QStringLiteral("headless"),
        QStringLiteral("Record without a window or a display (needs --port): opens the port at "
                       "once, waits for it while it is not there, and runs until SIGTERM or "
                       "SIGINT; messages go to standard error.")};
    const QCommandLineOption exportHistory{
        QStringLiteral("export-history"),
        QStringLiteral("Write the stored readings of the device (--port, or the only one "
                       "stored) to FILE as CSV (- for standard output), then exit."),
        QStringLiteral("FILE")};
    const QCommandLineOption importLog{
        QStringLiteral("import-log"),
        QStringLiteral("Read a CSV file written by --log into the store of the device given with "
                       "--port, merged by time (rows already stored are skipped), then exit."),
        QStringLiteral("FILE")};
    const QCommandLineOption since{
        QStringLiteral("since"),
        QStringLiteral("With --export-history: from TIME on (ISO 8601: 2026-12-01, "
                       "2026-12-01T08:00, 2026-12-01T08:00:30+01:00; local unless an offset is "
                       "given; a time no calendar or clock has is refused)."),
        QStringLiteral("TIME")};
    const QCommandLineOption until{QStringLiteral("until"),
                                   QStringLiteral("With --export-history: up to TIME."),
                                   QStringLiteral("TIME")};

    Options() : help(parser.addHelpOption()), version(parser.addVersionOption())
    {
        parser.setApplicationDescription(QStringLiteral("Watches a VESK device on a serial port."));
        parser.addOptions({port, start, lineLog, readingLog, historyDir, noHistoryStore, keepDays,
                           alarmAfter, silentAfter, onAlarm, mqtt, mqttPasswordFile, headless,
                           exportHistory, importLog, since, until});
        // The service's options are registered here too, or the parser would refuse them as
        // unknown; their handling is left to systemservice::runCommand.
        parser.addOptions(systemservice::options());
    }

    // The default folder is asked for only when --history-dir is absent, so a folder given by the
    // user works even where no default can be found. Callers run this inside a try block.
    QString storeFolder() const
    {
        return parser.isSet(historyDir) ? parser.value(historyDir) : HistoryStore::defaultFolder();
    }
};

// The settings (alarms.ini, the last port) go where Qt keeps a user's:
// $XDG_CONFIG_HOME, else ~/.config, which for an unset HOME is /.config.
// Windows' come from the profile's known folders, which a service has too.
void checkSettingsFolder()
{
    // Cleaning the path first makes forms such as "//.config" compare equal to "/.config".
    if (QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)) ==
        QStringLiteral("/.config"))
        throw Exception(QStringLiteral("The settings' folder would be /.config/vesk-monitor: HOME "
                                       "is not set. Set HOME or XDG_CONFIG_HOME."));
}

// The first line of the file, without its line end.
QString passwordFrom(const QString &path)
{
    // A file that cannot be opened ends the start with a message naming the option, while an empty
    // file gives an empty password.
    QFile file(path);
    try {
        userfile::openForReading(file); // a FIFO there must not hold the start
    } catch (const Exception &error) {
        throw Exception(QStringLiteral("--mqtt-password-file %1: %2.").arg(path, error.message()));
    }
    // The read is bounded at 4096 bytes, so a huge file without line ends is not pulled into
    // memory; a longer first line is cut there.
    QByteArray line = file.readLine(4096);
    // Both line end styles go: "abc\r\n" becomes "abc". Spaces are kept, as they may belong to the
    // password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Checks the times and finds the store before it opens the target, so a mistyped time or an
// unknown device is reported without the output file being touched. Failures are thrown and become
// exit code 1 in runCommand.
int exportHistory(const Options &options)
{
    const QString target = options.parser.value(options.exportHistory);
    // A bound that is not given becomes the lowest or highest 64-bit value, so the writer needs no
    // separate case for an open end.
    const qint64 from =
        options.parser.isSet(options.since)
            ? timeoption::parse(QStringLiteral("since"), options.parser.value(options.since))
            : std::numeric_limits<qint64>::min();
    const qint64 to =
        options.parser.isSet(options.until)
            ? timeoption::parse(QStringLiteral("until"), options.parser.value(options.until))
            : std::numeric_limits<qint64>::max();
    // Equal times pass, as they still name one instant.
    if (from > to)
        throw Exception(
            QStringLiteral("--since %1 is after --until %2: nothing lies between.")
                .arg(options.parser.value(options.since), options.parser.value(options.until)));
    const QString store =
        storeexport::storeFor(options.storeFolder(), options.parser.value(options.port));
    // Builds the exception without throwing it, so that each place that uses it shows its own
    // throw and the wording stays the same.
    const auto failed = [&](const QString &reason) {
        return Exception(QStringLiteral("The export %1 cannot be written: %2.").arg(target, reason));
    };
    // A null file stands for standard output in the steps below; exactly one of the two targets is
    // opened.
    std::unique_ptr<UserFile> file;
    QFile standardOutput;
    if (target == QStringLiteral("-")) {
        if (!standardOutput.open(stdout, QIODevice::WriteOnly))
            throw Exception(QStringLiteral("Standard output cannot be written."));
    } else {
        try {
            file = std::make_unique<UserFile>(target);
        } catch (const Exception &error) {
            throw failed(error.message());
        }
    }
    // The callback returns nothing, so it cannot stop the writer. It keeps the first error instead
    // and ignores the rows that follow, and the error is thrown once the writer has returned.
    QString error;
    const int damaged = storeexport::write(store, from, to, [&](const QByteArray &rows) {
        if (!error.isEmpty())
            return;
        // UserFile::write hands back its error as text, empty on success, while QFile gives a byte
        // count: a short count is taken as a failure too.
        if (file)
            error = file->write(rows);
        else if (standardOutput.write(rows) != rows.size())
            error = standardOutput.errorString();
    });
    if (!error.isEmpty())
        throw failed(error);
    // Reached only when no write reported an error, so an export with missing rows is not
    // committed. The commit can still fail, and is then told in the same words as a failed write.
    if (file) {
        try {
            file->commit();
        } catch (const Exception &refused) {
            throw failed(refused.message());
        }
    }
    // Damaged parts are a warning on standard error, apart from the CSV that may be going to
    // standard output; the exit code stays 0.
    if (damaged)
        std::fprintf(stderr,
                     damaged == 1 ? "%d damaged part of %s was skipped.\n"
                                  : "%d damaged parts of %s were skipped.\n",
                     damaged, qUtf8Printable(store));
    return 0;
}
// Merges a reading log into the store of one device. The port is demanded here, whereas an export
// may leave it out when only one device is stored, because the readings must be filed under a
// device.
int importLog(const Options &options)
{
    const QString port = options.parser.value(options.port);
    if (port.isEmpty())
        throw Exception(QStringLiteral("--import-log needs --port: the device whose history the "
                                       "readings are."));
    const QString store = HistoryStore::fileFor(options.storeFolder(), port);
    const storeimport::Result result =
        storeimport::importLog(store, options.parser.value(options.importLog));
    // The counts are cast because printf takes its arguments unchecked, and %lld needs exactly
    // long long.
    std::printf("%lld readings added to %s, %lld already there.\n",
                static_cast<long long>(result.added), qUtf8Printable(store),
                static_cast<long long>(result.alreadyStored));
    // Skipped input is told on standard error but does not make the import fail: what could be
    // read has been added.
    if (!result.skipped.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(result.skipped));
    return 0;
}
} // namespace

// Returns only when neither option is given; otherwise the process ends here with code 0. It needs
// the application's name and version to be set before, as main does. With both options given, the
// version is printed and the help is not.
void CommandLine::answerHelpAndVersion(const QStringList &arguments)
{
    Options options;
    options.parser.parse(arguments); // errors wait for the full parse
    // Written to standard output as Qt would, but never as a message box:
    // Qt shows one on Windows when it finds no console window, and a
    // console program started with its output redirected may have none.
    const auto answer = [](const QString &text) {
        std::fputs(qUtf8Printable(text), stdout);
        std::fflush(stdout);
        std::exit(0);
    };
    if (options.parser.isSet(options.version))
        answer(QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                             QCoreApplication::applicationVersion()));
    if (options.parser.isSet(options.help)) // not --help-all: it lists the GUI's options too
        answer(options.parser.helpText());
}

// Gives -1 when no command was asked for, which tells main to go on to headless recording or the
// window; a result of 0 or more is the exit code to end with.
int CommandLine::runCommand(const QStringList &arguments)
{
    Options options;
    if (!options.parser.parse(arguments))
        return -1; // errors are told by the full parse
    try {
        // The service commands come first, so one that is handled there wins over an import or
        // export on the same line.
        if (const int code = systemservice::runCommand(arguments, options.parser.value(options.port));
            code >= 0)
            return code;
        if (!options.parser.isSet(options.exportHistory) && !options.parser.isSet(options.importLog))
            return -1;
        // With both --import-log and --export-history given, only the import is done.
        if (options.parser.isSet(options.importLog))
            return importLog(options);
        return exportHistory(options);
    } catch (const Exception &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
        return 1;
    }
}

CommandLine CommandLine::parse(const QCoreApplication &app)
{
    Options options;
    // Unlike the plain parse of the earlier stages, process prints an error and exits when an
    // option is unknown or lacks its value, so the code below sees a well-formed line.
    options.parser.process(app);
    CommandLine line;
    line.port = options.parser.value(options.port);
    line.lineLog = options.parser.value(options.lineLog);
    line.readingLog = options.parser.value(options.readingLog);
    line.start = options.parser.isSet(options.start);
    line.historyStore = !options.parser.isSet(options.noHistoryStore);
    try {
        // Without a history store no folder is looked up, so --no-history-store also works where
        // there is no default folder. The settings' folder is checked either way, since alarm
        // rules are loaded from there later.
        if (line.historyStore)
            line.historyDir = options.storeFolder();
        checkSettingsFolder();
    } catch (const Exception &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
        std::exit(1);
    }
    if (options.parser.isSet(options.keepDays)) {
        bool ok = false;
        line.keepDays = options.parser.value(options.keepDays).toInt(&ok);
        // Text that is no whole number, such as "7.5", clears ok; 0 and negative numbers parse but
        // are refused by the second test.
        if (!ok || line.keepDays < 1) {
            std::fprintf(stderr, "--keep-days: give a whole number of days, 1 or more.\n");
            std::exit(1);
        }
    }
    // An option that is absent gives -1, outside the accepted range, so configure can tell it from
    // a given value by testing for more than 0. A bad value ends the program here.
    const auto seconds = [&](const QCommandLineOption &option, const char *name) {
        if (!options.parser.isSet(option))
            return -1.0;
        bool ok = false;
        const double value = options.parser.value(option).toDouble(&ok);
        // The range is tested inside a negation because any comparison with NaN is false: written
        // as two tests for too small or too large, "nan" would pass. The upper end, 7 * 24 * 3600,
        // is the 604800 of the message.
        if (!ok || !(value >= 0.1 && value <= 7 * 24 * 3600)) { // NaN too
            std::fprintf(stderr, "--%s: give a number of seconds, 0.1 to 604800.\n", name);
            std::exit(1);
        }
        return value;
    };
    line.alarmAfter = seconds(options.alarmAfter, "alarm-after");
    line.silentAfter = seconds(options.silentAfter, "silent-after");
    line.onAlarm = options.parser.value(options.onAlarm);
    line.mqtt = options.parser.value(options.mqtt);
    // Without --mqtt the password file and the variable are not looked at. The target is parsed
    // already here, so a bad URL stops the program before any session is set up.
    if (!line.mqtt.isEmpty()) {
        try {
            line.mqttTarget = MqttTarget::parse(line.mqtt);
            // The file wins over the environment variable, and either replaces the password that
            // the parsed target holds. Giving both is no error: the variable is then ignored.
            if (options.parser.isSet(options.mqttPasswordFile))
                line.mqttTarget.password =
                    passwordFrom(options.parser.value(options.mqttPasswordFile));
            else if (qEnvironmentVariableIsSet("VESK_MQTT_PASSWORD"))
                line.mqttTarget.password = qEnvironmentVariable("VESK_MQTT_PASSWORD");
        } catch (const Exception &error) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
            std::exit(1);
        }
    }
    return line;
}

// Applies the parsed options to a session, once per run and before monitoring starts in main.
// Empty names mean that an option was not given, and that log, or the publishing, is left off.
void CommandLine::configure(MonitoringSession &session) const
{
    if (historyStore)
        session.openHistoryStore(historyDir, keepDays);
    if (!lineLog.isEmpty())
        session.openLineLog(lineLog);
    if (!readingLog.isEmpty())
        session.openReadingLog(readingLog);
    // The rules are put together in layers: built-in defaults, then the saved settings, then the
    // command line, which counts for this run as nothing is saved here.
    AlarmRules rules;
    try {
        rules = alarmsettings::load();
    } catch (const Exception &error) {
        // Told, and the defaults kept, as for a file that cannot be read.
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.message()));
    }
    // Seconds become whole milliseconds, with any fraction cut off: 0.5 gives 500 and 1.2345 gives
    // 1234. The -1 of an option not given leaves the loaded value alone.
    if (alarmAfter > 0)
        rules.delayMs = qint64(alarmAfter * 1000);
    if (silentAfter > 0)
        rules.silentMs = qint64(silentAfter * 1000);
    // Set once, after both overrides, so the session does not work with half-built rules.
    session.setAlarmRules(rules);
    session.setAlarmCommand(onAlarm);
    if (!mqtt.isEmpty())
        session.publishTo(mqttTarget);
}

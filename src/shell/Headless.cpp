#include "Headless.h"

#include "AlarmSettings.h"
#include "CommandLine.h"
#include "MonitoringSession.h"
#include "ServiceNotifier.h"
#include "TerminationSignals.h"

#include <QCoreApplication>

#include <cstdio>

namespace headless
{
bool isAsked(const QStringList &arguments)
{
    return arguments.contains(QStringLiteral("--headless"));
}

int run(QCoreApplication &app)
{
    const CommandLine line = CommandLine::parse(app);
    if (line.port.isEmpty()) {
        std::fprintf(stderr,
                     "--headless needs --port: the recorder watches the port it is given.\n");
        return 1;
    }
    MonitoringSession::Options options;
    options.port = line.port;
    options.lineLog = line.lineLog;
    options.readingLog = line.readingLog;
    options.historyStore = line.historyStore;
    options.historyDir = line.historyDir;
    options.keepDays = line.keepDays;
    options.alarmRules = alarmsettings::load();
    if (line.alarmAfter > 0)
        options.alarmRules.delayMs = qint64(line.alarmAfter * 1000);
    if (line.silentAfter > 0)
        options.alarmRules.silentMs = qint64(line.silentAfter * 1000);
    options.onAlarm = line.onAlarm;
    if (!line.mqtt.isEmpty())
        options.mqtt = line.mqttTarget;

    // Made first and gone last: a second signal while the session ends
    // must not end the program half way.
    TerminationSignals stops;
    ServiceNotifier service;
    QObject::connect(&stops, &TerminationSignals::received, &app, [&service] {
        service.stopping();
        QCoreApplication::exit(0);
    });
    // One line each on standard error, as a service's journal wants them.
    MonitoringSession session(options, [](const QString &message) {
        QString text = message;
        text.replace(u'\n', u' ');
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
        std::fflush(stderr);
    });
    session.start();
    service.ready(); // the port is open, or waited for
    return app.exec();
}
} // namespace headless

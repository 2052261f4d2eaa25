#include "Headless.h"

#include "CommandLine.h"
#include "HeadlessFace.h"
#include "ServiceNotifier.h"
#include "StopRequests.h"
#include "TComPort.h"

#include <QCoreApplication>

#include <cstdio>

namespace headless
{
bool isAsked(const QStringList &arguments)
{
    // A Windows service is the recorder too.
    return arguments.contains(QStringLiteral("--headless")) ||
           arguments.contains(QStringLiteral("--service"));
}

int run(QCoreApplication &app)
{
    const CommandLine line = CommandLine::parse(app);
    if (line.port.isEmpty()) {
        std::fprintf(stderr,
                     "--headless needs --port: the recorder watches the port it is given.\n");
        return 1;
    }
    // Made first and gone last: a second signal while the session ends
    // must not end the program half way.
    StopRequests stops;
    ServiceNotifier service;
    QObject::connect(&stops, &StopRequests::requested, &app, [&service] {
        service.stopping();
        QCoreApplication::exit(0);
    });
    int code = 0;
    {
        HeadlessFace face([&service](const QString &said) { service.tell(said); });
        MonitoringSession &session = face.session();
        session.port()->setPort(line.port);
        line.configure(session);
        session.openOrWait();
        service.ready(); // the port is open, or waited for
        code = app.exec();
    } // everything written
    service.finished(code);
    return code;
}
} // namespace headless

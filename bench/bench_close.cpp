// Ending: from the window being closed (SIGTERM closes it as the user's
// close does) to the process's end, with both logs and the history store
// written out, over fresh runs on the simulator at its default pace; with
// "mqtt" also publishing to a broker it starts. Target: 300 ms at most.
//
//   bench_close [RUNS] [mqtt]
#include "MqttBroker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

namespace
{
void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const bool withMqtt = argc > 2 && QByteArray(argv[2]) == "mqtt";
    QCoreApplication app(argc, argv);
    std::optional<MqttBroker> broker;
    if (withMqtt)
        broker.emplace();

    QTemporaryDir dir;
    const QString port = dir.filePath("port");
    QProcess simulator;
    simulator.start(QStringLiteral(VESK_SIM), {"--rate", "20", "--link", port});
    if (!simulator.waitForStarted())
        return 1;
    while (!QFile::exists(port))
        waitMs(20);

    std::vector<double> endings;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir folder;
        QProcess monitor;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", folder.path());
        environment.insert("XDG_DATA_HOME", folder.path());
        if (!environment.contains("QT_QPA_PLATFORM"))
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        monitor.setProcessEnvironment(environment);
        monitor.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments{"--port",
                              port,
                              "--start",
                              "--log-lines",
                              folder.filePath("lines.log"),
                              "--log",
                              folder.filePath("readings.csv")};
        if (broker)
            arguments << "--mqtt" << broker->url();
        monitor.start(QStringLiteral(VESK_MONITOR), arguments);
        if (!monitor.waitForStarted())
            return 1;
        waitMs(2500); // open, receiving, the logs and the store at work
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(monitor.processId()), SIGTERM);
        if (!monitor.waitForFinished(10'000))
            return 1;
        endings.push_back(double(ending.nsecsElapsed()) / 1e6);
        // Everything written out: whole lines and rows, and the store's rows.
        const QByteArray lines = contents(folder.filePath("lines.log"));
        const QByteArray rows = contents(folder.filePath("readings.csv"));
        if (monitor.exitCode() != 0 || lines.isEmpty() || !lines.endsWith('\n') ||
            !rows.endsWith('\n') ||
            QDir(folder.filePath("vesk-monitor")).entryList({"*.sqlite"}).isEmpty()) {
            std::fprintf(stderr, "run %d: not everything was written out\n", run);
            return 1;
        }
    }
    simulator.terminate();
    simulator.waitForFinished();
    std::sort(endings.begin(), endings.end());
    std::printf("window closed to process ended, %d runs%s: median %.1f ms, max %.1f ms "
                "(target 300 ms)\n",
                runs, withMqtt ? " with MQTT" : "", endings[endings.size() / 2], endings.back());
    return endings.back() <= 300 ? 0 : 2;
}

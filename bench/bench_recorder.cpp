// The built program at the device's own pace (11,520 bytes a second, in
// bursts every 20 ms), as the window and as the window-less recorder side
// by side, each on a device of its own and with the line log, the reading log and the history store
// on: CPU share of the program's process (all its threads), and its peak
// memory. The device is a child process writing to a pseudo-terminal, so its
// work is not counted; it stops before the program ends, and every line it
// wrote must be in the program's line log.
//
//   bench_recorder [SECONDS] [mqtt]
//
// With `mqtt` both publish to a mosquitto broker started on 127.0.0.1, and
// a subscriber counts what the broker gets; from that, what a broker would
// get from 100 cabinets.
#include "MqttBroker.h"
#include "MqttReadings.h"
#include "ReportGenerator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int BurstMs = 20;
constexpr int BytesPerSecond = 11520;

// Shared with a device child.
struct DeviceState {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> linesWritten{0};
};

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

[[noreturn]] void device(int master, DeviceState *state)
{
    while (!state->go.load())
        usleep(1000);
    ReportGenerator generator(9);
    std::vector<std::string> pending;
    long budget = 0;
    std::int64_t next = nowNs();
    while (!state->stop.load()) {
        next += BurstMs * 1'000'000;
        timespec until{time_t(next / 1'000'000'000), long(next % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        budget += BytesPerSecond * BurstMs / 1000;
        std::string burst;
        long lines = 0;
        while (budget > 0) {
            if (pending.empty())
                pending = generator.nextCycle();
            burst += pending.front();
            budget -= long(pending.front().size());
            pending.erase(pending.begin());
            ++lines;
        }
        if (write(master, burst.data(), burst.size()) != ssize_t(burst.size()))
            _exit(1);
        state->linesWritten += lines;
    }
    pause(); // the port side stays open: no hang-up while the program ends
    _exit(0);
}

struct Device {
    int master = -1;
    QString port;
    DeviceState *state = nullptr;
    pid_t pid = -1;
};

// Forked before any thread exists.
Device forkDevice()
{
    Device d;
    d.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (d.master < 0 || grantpt(d.master) != 0 || unlockpt(d.master) != 0)
        return {};
    d.port = QString::fromLocal8Bit(ptsname(d.master));
    void *shared = mmap(nullptr, sizeof(DeviceState), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    d.state = new (shared) DeviceState;
    d.pid = fork();
    if (d.pid == 0)
        device(d.master, d.state);
    return d;
}

// Run time of all the process's threads, with nanosecond precision.
double cpuSeconds(qint64 pid)
{
    double total = 0;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + "/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(stat.readAll()).section(u' ', 0, 0).toDouble() / 1e9;
    }
    return total;
}

double peakMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

// Bytes of a QoS 1 PUBLISH packet as MQTT 3.1.1 frames it (the broker's
// PUBACK adds 4 more the other way).
qint64 publishBytes(const MqttSubscriber::Message &message)
{
    const qint64 remaining = 2 + message.topic.size() + 2 + message.payload.size();
    return 1 + (remaining < 128 ? 1 : remaining < 16384 ? 2 : 3) + remaining;
}

// One of the two faces, started on its own device.
struct Program {
    bool headless = false;
    Device *device = nullptr;
    QTemporaryDir dir;
    QProcess process;
    QByteArray topics; // its own on the broker
    std::vector<double> shares;
    double cpuBefore = 0;
    long linesBefore = 0;
    double peak = 0;
    long written = 0;
    long logged = 0;
    double messagesPerSecond = 0;
    double bytesPerSecond = 0;
    double linesPerSecond = 0;

    bool start(const QString &mqtt)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", dir.path());
        environment.insert("XDG_DATA_HOME", dir.path());
        if (headless) {
            environment.remove("DISPLAY");
            environment.remove("QT_QPA_PLATFORM");
        } else if (!environment.contains("QT_QPA_PLATFORM")) {
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        }
        process.setProcessEnvironment(environment);
        process.setStandardErrorFile(dir.filePath("stderr.txt"));
        QStringList arguments{"--port",      device->port,
                              "--log-lines", dir.filePath("lines.log"),
                              "--log",       dir.filePath("readings.csv")};
        arguments << (headless ? "--headless" : "--start");
        if (!mqtt.isEmpty())
            arguments << "--mqtt" << mqtt;
        topics = "vesk/" + MqttReadings::deviceName(device->port) + '/';
        process.start(QStringLiteral(VESK_MONITOR), arguments);
        return process.waitForStarted();
    }
    qint64 pid() const { return process.processId(); }
};

void countMessages(Program &program, const QList<MqttSubscriber::Message> &messages, qsizetype from,
                   double seconds)
{
    qint64 count = 0;
    qint64 bytes = 0;
    for (qsizetype i = from; i < messages.size(); ++i) {
        if (messages[i].topic.startsWith(program.topics)) {
            ++count;
            bytes += publishBytes(messages[i]);
        }
    }
    program.messagesPerSecond = double(count) / seconds;
    program.bytesPerSecond = double(bytes) / seconds;
}
} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const bool withMqtt = argc > 2 && QByteArray(argv[2]) == "mqtt";
    Device devices[2] = {forkDevice(), forkDevice()};
    if (devices[0].pid <= 0 || devices[1].pid <= 0)
        return 1;

    QCoreApplication app(argc, argv);
    std::optional<MqttBroker> broker;
    std::optional<MqttSubscriber> subscriber;
    QString mqtt;
    if (withMqtt) {
        broker.emplace();
        subscriber.emplace(broker->port(), "vesk/#");
        mqtt = broker->url();
    }

    // Both at once, each on a device of its own, measured over the same
    // windows: whatever else the host runs weighs on both alike.
    Program programs[2];
    for (int i = 0; i < 2; ++i) {
        programs[i].headless = i == 1;
        programs[i].device = &devices[i];
        if (!programs[i].start(mqtt))
            return 1;
    }
    waitMs(2000); // started, the ports open, the stores read back
    for (Device &device : devices)
        device.state->go = true;
    waitMs(2000); // settled at the pace

    // In windows of two seconds: other guests of a shared host only ever
    // add to a window's figure, so the best window shows the program's own
    // cost and the median the usual one.
    const qsizetype messagesBefore = subscriber ? subscriber->messages().size() : 0;
    for (Program &program : programs)
        program.linesBefore = program.device->state->linesWritten.load();
    std::vector<double> ratios;
    QElapsedTimer measured;
    measured.start();
    for (int window = 0; window < std::max(1, seconds / 2); ++window) {
        for (Program &program : programs)
            program.cpuBefore = cpuSeconds(program.pid());
        QElapsedTimer wall;
        wall.start();
        waitMs(2000);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        for (Program &program : programs)
            program.shares.push_back(100 * (cpuSeconds(program.pid()) - program.cpuBefore) /
                                     elapsed);
        ratios.push_back(programs[1].shares.back() / programs[0].shares.back());
    }
    const double measuredSeconds = double(measured.nsecsElapsed()) / 1e9;
    for (Program &program : programs) {
        program.linesPerSecond =
            double(program.device->state->linesWritten.load() - program.linesBefore) /
            measuredSeconds;
        if (subscriber)
            countMessages(program, subscriber->messages(), messagesBefore, measuredSeconds);
    }
    for (Device &device : devices)
        device.state->stop = true;
    waitMs(1000); // the last burst through the programs
    for (Program &program : programs) {
        program.peak = peakMiB(program.pid());
        ::kill(pid_t(program.pid()), SIGTERM);
    }
    bool answered = true;
    for (Program &program : programs) {
        program.process.waitForFinished(5000);
        program.written = program.device->state->linesWritten.load();
        QFile log(program.dir.filePath("lines.log"));
        if (log.open(QIODevice::ReadOnly))
            program.logged = long(log.readAll().count('\n'));
        answered = answered && program.written > 0 && program.logged == program.written;
    }

    std::printf("At the device's pace (%d B/s in bursts every %d ms), both for %d s, %s:\n",
                BytesPerSecond, BurstMs, seconds,
                withMqtt ? "logs, store and MQTT on" : "logs and store on");
    for (Program &program : programs) {
        std::sort(program.shares.begin(), program.shares.end());
        std::printf("  %-9s CPU %5.2f %% best, %5.2f %% median; peak memory %6.1f MiB; "
                    "lines %ld written, %ld logged%s\n",
                    program.headless ? "recorder" : "window", program.shares.front(),
                    program.shares[program.shares.size() / 2], program.peak, program.written,
                    program.logged,
                    program.logged == program.written ? "" : "  FAILED: lines lost");
        if (withMqtt)
            std::printf("            published %.0f messages/s, %.0f bytes/s (PUBLISH packets) "
                        "for %.0f lines/s\n",
                        program.messagesPerSecond, program.bytesPerSecond, program.linesPerSecond);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  recorder / window, window by window: CPU %.2f median (%.2f to %.2f); "
                "peak memory %.2f\n",
                ratios[ratios.size() / 2], ratios.front(), ratios.back(),
                programs[1].peak / programs[0].peak);
    if (withMqtt) {
        // A cabinet sends one report cycle a second; the simulator's cycles
        // change as many values as the device's at their busiest.
        const Program &r = programs[1];
        const double perLine = r.messagesPerSecond / r.linesPerSecond;
        const double bytesPerMessage = r.bytesPerSecond / r.messagesPerSecond;
        const double cycle = double(ReportGenerator::CycleLength);
        std::printf("  100 cabinets on one broker, %.2f messages of %.0f bytes per report line:\n"
                    "    one report a second each: %.0f messages/s, %.1f KB/s\n"
                    "    each at the line's full pace: %.0f messages/s, %.2f MB/s\n",
                    perLine, bytesPerMessage, 100 * cycle * perLine,
                    100 * cycle * perLine * bytesPerMessage / 1000, 100 * r.messagesPerSecond,
                    100 * r.bytesPerSecond / 1e6);
    }
    for (Device &device : devices) {
        ::kill(device.pid, SIGKILL);
        ::waitpid(device.pid, nullptr, 0);
    }
    return answered ? 0 : 1;
}

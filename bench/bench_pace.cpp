// The monitor at the device's own pace (11,520 bytes a second, in bursts
// every 20 ms): CPU share of the monitor process, frames painted per second,
// and latency from the device's write to the board painting the new value.
// The device is a child process writing to a pseudo-terminal, so its work is
// not counted against the monitor.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"
#include "ReportGenerator.h"
#include "TComPort.h"
#include "widgets/TComLed.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int BurstMs = 20;
constexpr int BytesPerSecond = 11520;

std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Report lines as the device writes them, 11,520 bytes a second in bursts
// every 20 ms. Each burst ends with a main-board reading that differs from the
// last hundred; the device notes when it wrote it. It starts when told to.
[[noreturn]] void device(int master, int go, std::atomic<std::int64_t> *writtenAt)
{
    char start;
    if (read(go, &start, 1) != 1)
        _exit(0);
    // Levels in and out of their bands, so the alarm rules have work to do.
    ReportGenerator generator(9, 0, ReportGenerator::Drift::Wide);
    std::vector<std::string> pending;
    long budget = 0;
    int value = 100;
    std::int64_t next = nowNs();
    for (;;) {
        next += BurstMs * 1'000'000;
        timespec until{time_t(next / 1'000'000'000), long(next % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        budget += BytesPerSecond * BurstMs / 1000 - 23; // the reading's 23 bytes come last
        std::string burst;
        while (budget > 0) {
            if (pending.empty()) {
                pending = generator.nextCycle();
                pending.erase(pending.begin()); // its own main-board line: ours is timed
            }
            burst += pending.front();
            budget -= long(pending.front().size());
            pending.erase(pending.begin());
        }
        value = value == 199 ? 100 : value + 1; // 10.0 to 19.9: a reading moves in a narrow band
        char reading[32];
        std::snprintf(reading, sizeof reading, "Get_Main_NTC_temp:%03d\r\n", value);
        burst += reading;
        writtenAt[value].store(nowNs());
        if (write(master, burst.data(), burst.size()) < 0)
            _exit(0);
    }
}

// Run time of all the process's threads, in nanoseconds precision (getrusage
// samples at the scheduler tick, too coarse for a process that mostly sleeps).
double cpuSeconds()
{
    double total = 0;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + "/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(stat.readAll()).section(u' ', 0, 0).toDouble() / 1e9;
    }
    return total;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

class Watcher : public QObject
{
public:
    QLabel *label = nullptr;
    std::atomic<std::int64_t> *writtenAt = nullptr;
    std::vector<double> latenciesMs;
    QString lastText;
    std::map<QString, int> paints; // by widget, to see what a delivery repaints

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType()) {
            ++paints[QString::fromLatin1(object->metaObject()->className()) + u' ' +
                     object->objectName()];
        }
        if (object == label && event->type() == QEvent::Paint && label->text() != lastText) {
            lastText = label->text();
            const int value = int(std::lround(lastText.toDouble() * 10));
            if (value >= 100 && value <= 199)
                latenciesMs.push_back(double(nowNs() - writtenAt[value].load()) / 1e6);
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto *writtenAt = static_cast<std::atomic<std::int64_t> *>(
        mmap(nullptr, 1000 * sizeof(std::int64_t), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return 1;
    const QString port = QString::fromLocal8Bit(ptsname(master));
    int go[2];
    if (pipe(go) != 0)
        return 1;
    // Forked before any thread exists; it waits until the monitor listens.
    const pid_t child = fork();
    if (child == 0)
        device(master, go[0], writtenAt);

    BenchApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    TFormVeskMonitor window;
    if (qEnvironmentVariableIsSet("VESK_BENCH_ALARMS")) // the default rules, as a user has them
        window.configureAlarms(AlarmRules{});
    window.show();
    if (!startListening(window, port))
        return 1;

    if (write(go[1], "g", 1) != 1)
        return 1;

    if (qEnvironmentVariableIsSet("VESK_BENCH_HIDDEN")) // to see what painting costs
        window.hide();
    if (qEnvironmentVariableIsSet("VESK_BENCH_NO_RX_LAMP")) // to see what the lamp's flashes cost
        window.findChild<TComLed *>("ComLed6")->setComPort(nullptr);
    Watcher watcher;
    watcher.label = window.findChild<QLabel *>("LblMainTemp");
    watcher.writtenAt = writtenAt;
    if (qEnvironmentVariableIsSet("VESK_BENCH_PAINTS")) { // to see what each delivery repaints
        app.installEventFilter(&watcher);
    } else {
        watcher.label->installEventFilter(&watcher);
    }
    FrameCounter frames(window);

    auto measure = [&](const char *page, int pageIndex) {
        window.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(pageIndex);
        QTimer::singleShot(2000, &app,
                           [] { QApplication::exit(0); }); // settle (quit() would close the window)
        app.exec();
        frames.reset();
        watcher.latenciesMs.clear();
        watcher.paints.clear();
        // In windows of two seconds: other guests of a shared host only ever
        // add to a window's figure, so the best window shows the monitor's own
        // cost and the median the usual one.
        std::vector<double> shares;
        QElapsedTimer wall;
        wall.start();
        for (int round = 0; round < std::max(1, seconds / 2); ++round) {
            const double cpuBefore = cpuSeconds();
            QElapsedTimer part;
            part.start();
            QTimer::singleShot(2000, &app, [] { QApplication::exit(0); });
            app.exec();
            shares.push_back(100 * (cpuSeconds() - cpuBefore) /
                             (double(part.nsecsElapsed()) / 1e9));
        }
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        std::printf("%s page shown, %.0f s at %d bytes/s in bursts every %d ms:\n", page, elapsed,
                    BytesPerSecond, BurstMs);
        std::printf("  CPU of the monitor    median %.2f %%, best %.2f %% of one core\n",
                    percentile(shares, 0.5), percentile(shares, 0.0));
        std::printf("  frames painted        %6.1f per second, and %.1f of the Rx lamp alone\n",
                    frames.boardFrames() / elapsed, frames.lampPaints() / elapsed);
        for (const auto &[widget, count] : watcher.paints)
            std::printf("  paints of %-40s %6.1f per second\n", qPrintable(widget),
                        count / elapsed);
        if (pageIndex == 0)
            std::printf("  write -> board shown  p50 %.2f ms, p99 %.2f ms (%zu readings)\n",
                        percentile(watcher.latenciesMs, 0.5), percentile(watcher.latenciesMs, 0.99),
                        watcher.latenciesMs.size());
    };
    for (int round = qEnvironmentVariableIntValue("VESK_BENCH_ROUNDS"); round > 1; --round)
        measure("status", 0); // to see whether the cost grows with time
    measure("status", 0);
    measure("console", 1);

    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    const bool answered = watcher.label->text().toDouble() >= 10;
    return answered ? 0 : 1;
}

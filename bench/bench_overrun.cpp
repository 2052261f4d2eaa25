// A flood the window cannot follow, for a long time: the simulator writes as
// fast as the port takes bytes while the console echoes nothing (so the
// console's own store, which keeps every line by design, does not count).
// Prints the peak memory, the longest wait of a 10-ms timer (how long the
// window's own events wait behind deliveries), and how long Stop and the
// window's close take to be answered. Fails when a line arrives out of order
// or damaged.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"
#include "RawConsole.h"
#include "ReportGenerator.h"
#include "TComPort.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace
{

// Starts a flooding simulator and a monitor listening to it.
struct Flood {
    QProcess sim;
    TFormVeskMonitor window;
    bool listening = false;
    explicit Flood(bool echo)
    {
        sim.start(QStringLiteral(VESK_SIM), {"--flood", "--seed", "3"});
        if (!sim.waitForReadyRead(5000))
            return;
        window.show();
        window.findChild<QCheckBox *>("ChbWriteToConsole")->setChecked(echo);
        listening = startListening(window, QString::fromLocal8Bit(sim.readLine()).trimmed());
    }
    ~Flood()
    {
        sim.terminate();
        sim.waitForFinished();
    }
};

// Runs the event loop for `ms`, sampling memory and a 10-ms timer's lateness.
void runFor(int ms, double &peakMiB, qint64 &latestTickMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        latestTickMs = std::max(latestTickMs, now - last - 10);
        last = now;
        peakMiB = std::max(peakMiB, residentMiB());
    });
    tick.start(10);
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// How long a click posted now waits until it has closed the port.
double answerMs(Flood &flood, bool closeWindow)
{
    QElapsedTimer clock;
    bool done = false;
    QTimer::singleShot(0, &flood.window, [&] {
        if (closeWindow)
            flood.window.close();
        else
            flood.window.findChild<QPushButton *>("ButtonStartStop")->click();
        done = true;
    });
    clock.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;

    double peakMiB = residentMiB();
    qint64 latestTickMs = 0;
    const double startMiB = peakMiB;
    {
        Flood flood(false);
        if (!flood.listening)
            return 1;
        runFor(seconds * 1000, peakMiB, latestTickMs);
        const double stopMs = answerMs(flood, false);
        std::printf("overrun: %d s of flood, console not echoing\n", seconds);
        std::printf("  peak memory      %8.1f MiB (%.1f at start; receive queue limit %lld KiB)\n",
                    peakMiB, startMiB, static_cast<long long>(TComPort::ReceiveQueueLimit / 1024));
        std::printf("  timer late by    %8lld ms at most\n", static_cast<long long>(latestTickMs));
        std::printf("  Stop answered in %8.1f ms\n", stopMs);
    }

    // Echoing: every line that reached the console must be the simulator's.
    Flood flood(true);
    if (!flood.listening)
        return 1;
    double ignored = 0;
    qint64 lateEchoing = 0;
    runFor(3000, ignored, lateEchoing);
    const double closeMs = answerMs(flood, true);
    auto *console = flood.window.findChild<RawConsole *>("MemConsole");
    ReportGenerator generator(3);
    qsizetype checked = 0, damaged = 0;
    while (checked < console->lineCount()) {
        for (const std::string &line : generator.nextCycle()) {
            if (checked == console->lineCount())
                break;
            damaged += console->store().bytes(checked++) !=
                       QByteArrayView(line.data(), qsizetype(line.size()) - 2);
        }
    }
    std::printf("  echoing: %lld lines in 3 s, timer late by %lld ms at most, "
                "close answered in %.1f ms, %lld lines damaged or out of order\n",
                static_cast<long long>(checked), static_cast<long long>(lateEchoing), closeMs,
                static_cast<long long>(damaged));
    return damaged == 0 && checked > 0 ? 0 : 1;
}

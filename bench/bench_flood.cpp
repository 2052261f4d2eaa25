// The full receive path under a flood: simulator -> pseudo-terminal -> port
// component -> line assembly -> console -> parser -> board, in the real window
// (offscreen). Prints sustained MB/s, lines/s, CPU seconds per MB, lines lost
// and peak memory; fails when a line is lost.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"
#include "RawConsole.h"
#include "ReportGenerator.h"
#include "TComPort.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <unistd.h>
#include <sys/resource.h>

namespace
{

double cpuSeconds(bool system = false)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const timeval &t = system ? usage.ru_stime : usage.ru_utime;
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const long lines = argc > 1 ? std::atol(argv[1]) : 300000;
    // "log": also with the line log on, checked line by line afterwards.
    const bool withLog = argc > 2 && QByteArray(argv[2]) == "log";
    const QString logPath = QStringLiteral("/tmp/vesk-bench-flood-%1.log").arg(getpid());

    // What the simulator will send, to count the bytes and check the lines.
    ReportGenerator generator(1);
    std::vector<std::string> expected;
    double bytes = 0;
    while (long(expected.size()) < lines) {
        for (const std::string &line : generator.nextCycle()) {
            if (long(expected.size()) < lines) {
                expected.push_back(line.substr(0, line.size() - 2));
                bytes += double(line.size());
            }
        }
    }

    QProcess sim;
    sim.start(QStringLiteral(VESK_SIM), {"--flood", "--count", QString::number(lines)});
    if (!sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();

    std::optional<TFormVeskMonitor> monitor(std::in_place);
    TFormVeskMonitor &window = *monitor;
    window.show();
    if (withLog)
        window.openLineLog(logPath);
    FrameCounter frames(window);
    window.ComPort->setPort(port);
    auto *console = window.findChild<RawConsole *>("MemConsole");
    QElapsedTimer timer;
    const double userBefore = cpuSeconds(), systemBefore = cpuSeconds(true);
    timer.start();
    window.findChild<QPushButton *>("ButtonStartStop")->click();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (console->lineCount() >= lines || timer.elapsed() > 600000)
            app.quit();
    });
    poll.start(5);
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double user = cpuSeconds() - userBefore, system = cpuSeconds(true) - systemBefore;
    const double cpu = user + system;
    sim.terminate();
    sim.waitForFinished();

    long lost = lines - long(console->lineCount());
    for (long i = 0; i < long(console->lineCount()) && i < lines; ++i) {
        if (console->line(i) !=
            QString::fromLatin1(expected[size_t(i)].data(), qsizetype(expected[size_t(i)].size())))
            ++lost;
    }
    long logged = 0, misLogged = 0;
    if (withLog) {
        window.close();
        monitor.reset(); // the log is written out as the window goes
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            for (QByteArray row; !(row = log.readLine()).isEmpty(); ++logged) {
                const QByteArray text = row.mid(row.indexOf('\t') + 1).chopped(1);
                if (logged >= lines || text != QByteArrayView(expected[size_t(logged)]))
                    ++misLogged;
            }
        }
        QFile::remove(logPath);
        misLogged += std::abs(lines - logged);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double megabytes = bytes / 1e6;
    std::printf("flood: %ld lines, %.1f MB in %.2f s\n", lines, megabytes, seconds);
    std::printf("  sustained        %8.2f MB/s\n", megabytes / seconds);
    std::printf("  lines            %8.0f lines/s\n", lines / seconds);
    std::printf("  CPU per MB       %8.3f s (monitor process: %.3f user, %.3f system)\n",
                cpu / megabytes, user / megabytes, system / megabytes);
    std::printf("  frames painted   %8.0f per second, and %.0f of the Rx lamp alone\n",
                frames.boardFrames() / seconds, frames.lampPaints() / seconds);
    std::printf("  lines lost       %8ld\n", lost);
    if (withLog)
        std::printf("  line log         %8ld lines, %ld missing or wrong\n", logged, misLogged);
    std::printf("  peak memory      %8.1f MiB\n", usage.ru_maxrss / 1024.0);
    return lost == 0 && misLogged == 0 ? 0 : 1;
}

// The full receive path under a flood: simulator -> pseudo-terminal -> port
// component -> line assembly -> console -> parser -> board, in the real window
// (offscreen). Prints sustained MB/s, lines/s, CPU seconds per MB, lines lost
// and peak memory; fails when a line is lost.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"
#include "MqttBroker.h"
#include "RawConsole.h"
#include "ReportGenerator.h"
#include "TComPort.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// CPU time of this process alone, all its threads together. The simulator and the broker run as
// processes of their own, so their work is not in it.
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
    // "log": also with the line log on, checked line by line afterwards;
    // "readings": with the reading log (--log) on, its rows counted;
    // "nohistory": without recording the history, to see what it costs;
    // "mqtt": publishing to a mosquitto broker started here on 127.0.0.1.
    const QStringList words = app.arguments().mid(2);
    // Words count from the third argument on, so a line count has to be given before any of them.
    const bool withLog = words.contains("log");
    const bool withReadings = words.contains("readings");
    const bool withHistory = !words.contains("nohistory");
    const bool withMqtt = words.contains("mqtt");
    const QString logPath = QStringLiteral("/tmp/vesk-bench-flood-%1.log").arg(getpid());
    const QString readingsPath = QStringLiteral("/tmp/vesk-bench-flood-%1.csv").arg(getpid());

    // What the simulator will send, to count the bytes and check the lines.
    ReportGenerator generator(1);
    // Held without CR LF, as the console and the line log are compared, while bytes counts both
    // characters. The last cycle is cut off at the requested count.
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
    // The simulator's first line of output is the path of the port to open.
    const QString port = QString::fromLocal8Bit(sim.readLine()).trimmed();

    std::optional<MqttBroker> broker; // on a free port of 127.0.0.1, stopped at the end
    if (withMqtt)
        broker.emplace();

    // An optional, so that the window can be destroyed before the end of main, when its logs are
    // read back.
    std::optional<TFormVeskMonitor> monitor(std::in_place);
    TFormVeskMonitor &window = *monitor;
    window.show();
    if (withMqtt) {
        window.session().publishTo(MqttTarget::parse(broker->url()));
        QElapsedTimer waited;
        waited.start();
        // Waits up to 5 s so that connecting falls outside the measured time; after that the run
        // goes on, connected or not.
        while (!window.session().mqttPublisher()->isConnected() && waited.elapsed() < 5000)
            QThread::msleep(10);
    }
    if (withLog)
        window.session().openLineLog(logPath);
    if (withReadings)
        window.session().openReadingLog(readingsPath);
    window.session().setHistoryRecording(withHistory);
    FrameCounter frames(window);
    auto *console = window.findChild<RawConsole *>("MemConsole");
    QElapsedTimer timer;
    // Taken after the expected lines are generated and the window is set up, so neither counts
    // towards the CPU per MB.
    const double userBefore = cpuSeconds(), systemBefore = cpuSeconds(true);
    timer.start();
    if (!startListening(window, port))
        return 1;
    QTimer poll;
    // Ends once the console holds the full count, or after 10 minutes, so that a lost line cannot
    // hang the run: what is still missing then shows up as lost. The 5 ms interval also bounds how
    // finely the end is timed.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (console->lineCount() >= lines || timer.elapsed() > 600000)
            app.quit();
    });
    poll.start(5);
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double user = cpuSeconds() - userBefore, system = cpuSeconds(true) - systemBefore;
    const double cpu = user + system;
    // What the history holds must be what the board shows. Quitting closed
    // the window, which ended each field's value: one end per field, not a row.
    qint64 samples = 0, ends = 0;
    for (int id = 0; id < boardfields::Count; ++id) {
        const FieldSeries &series = window.session().history().series(boardfields::FieldId(id));
        samples += series.sampleCount();
        ends += !series.isEmpty() && !series.isHolding();
    }
    bool historyWrong = false;
    if (withHistory) {
        // One field stands for the history: its value at the last recorded time, formatted to text
        // because the label holds text. A field with no value there counts as wrong.
        const auto held =
            window.session()
                .history()
                .series(boardfields::levelField(boardfields::LevelQuantity::Temperature, 5))
                .valueAt(window.session().history().lastTime());
        historyWrong = !held || conversion::formatReading(held->value, NumberFormat{}) !=
                                    window.findChild<QLabel *>("LblTemp5")->text();
    }
    sim.terminate();
    sim.waitForFinished();

    // Starts with the shortfall, then adds one for each position holding a different line. A line
    // dropped early shifts those after it: if the second of 5 differing lines goes missing, 1 is
    // short and 3 are out of place, giving 4. Zero therefore means complete and in order.
    long lost = lines - long(console->lineCount());
    for (long i = 0; i < long(console->lineCount()) && i < lines; ++i) {
        if (console->line(i) !=
            QString::fromLatin1(expected[size_t(i)].data(), qsizetype(expected[size_t(i)].size())))
            ++lost;
    }
    MqttPublisher::Counts published;
    if (withMqtt)
        published = window.session().mqttPublisher()->counts();
    long logged = 0, misLogged = 0;
    if (withLog || withReadings) {
        // After the reset, window and console refer to a destroyed object, so anything needed from
        // them is read above. The frame counts printed below are plain numbers kept in the counter
        // itself.
        window.close();
        monitor.reset(); // the logs are written out as the window goes
    }
    qint64 readingRows = 0;
    if (withReadings) {
        QFile csv(readingsPath);
        if (csv.open(QIODevice::ReadOnly)) {
            // A blank row still carries its newline, so an empty result means the end of the file.
            while (!csv.readLine().isEmpty())
                ++readingRows;
        }
        QFile::remove(readingsPath);
    }
    if (withLog) {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            for (QByteArray row; !(row = log.readLine()).isEmpty(); ++logged) {
                // Drops everything up to the first tab, and the final newline: "stamp\ttext\n"
                // leaves "text". Later tabs belong to the line and stay.
                const QByteArray text = row.mid(row.indexOf('\t') + 1).chopped(1);
                // The range test comes first, since a surplus row has no expected line to index.
                if (logged >= lines || text != QByteArrayView(expected[size_t(logged)]))
                    ++misLogged;
            }
        }
        QFile::remove(logPath);
        // Rows that never arrived: 10 lines sent and 8 logged add 2. If the log could not be
        // opened, every line counts.
        misLogged += std::abs(lines - logged);
    }
    // The peak covers the process's whole life, including the expected lines held for checking.
    // Linux reports it in KiB, hence the division by 1024 when printed.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double megabytes = bytes / 1e6;
    std::printf("flood: %ld lines, %.1f MB in %.2f s\n", lines, megabytes, seconds);
    std::printf("  sustained        %8.2f MB/s\n", megabytes / seconds);
    std::printf("  lines            %8.0f lines/s\n", lines / seconds);
    std::printf("  CPU per MB       %8.4f s (monitor process: %.4f user, %.4f system)\n",
                cpu / megabytes, user / megabytes, system / megabytes);
    std::printf("  frames painted   %8.0f per second, and %.0f of the Rx lamp alone\n",
                frames.boardFrames() / seconds, frames.lampPaints() / seconds);
    std::printf("  lines lost       %8ld\n", lost);
    if (withLog)
        std::printf("  line log         %8ld lines, %ld missing or wrong\n", logged, misLogged);
    std::printf("  history          %8lld samples%s\n", static_cast<long long>(samples),
                !withHistory   ? " (off)"
                : historyWrong ? ", WRONG: not what the board shows"
                               : "");
    if (withReadings)
        std::printf("  reading log      %8lld rows (with the header)%s\n",
                    static_cast<long long>(readingRows),
                    readingRows == samples - ends + 1 ? "" : ", WRONG: not one per change");
    // A field's closing end is a sample without a row, and the header is a row without a sample:
    // 100 samples with 4 ends must give 97 rows.
    const bool readingsWrong = withReadings && readingRows != samples - ends + 1;
    if (withMqtt)
        std::printf("  MQTT             %8.0f messages/s sent (%lld sent, %lld acknowledged, "
                    "%lld newer values took a waiting one's place)\n",
                    double(published.sent) / seconds, static_cast<long long>(published.sent),
                    static_cast<long long>(published.acknowledged),
                    static_cast<long long>(published.replaced));
    std::printf("  peak memory      %8.1f MiB\n", usage.ru_maxrss / 1024.0);
    // The MQTT counts and the speeds are only reported; they do not affect the exit code.
    return lost == 0 && misLogged == 0 && !historyWrong && !readingsWrong ? 0 : 1;
}

// vesk-sim: a pseudo-terminal that talks like a VESK device, for trying the
// monitor without one. Prints the port's path on its first output line.
#include "HostileGenerator.h"
#include "ReportGenerator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <getopt.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

// Set by the signal handler and polled by main and writeAll, so the program winds down at its own
// checks. volatile sig_atomic_t is a type a handler may safely write to.
volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int)
{
    stopRequested = 1;
}

// The defaults describe a run without arguments: healthy generated reports at one a second, no
// limit, no link.
struct Options {
    double rate = 0; // lines per second; 0: the device's pace, one report a second
    bool flood = false;
    // Negative means no limit. Zero is a real limit: nothing is sent and the port just stays open.
    long count = -1; // lines to send, then stay open (idle) until stopped
    std::string replayFile;
    std::string link;
    int badPercent = 0;
    unsigned seed = 1;
    bool wideDrift = false;
    bool hostile = false;
    bool exitWhenDone = false;
};

void usage()
{
    std::puts(
        "usage: vesk-sim [--rate LINES_PER_S | --flood] [--count N] [--replay FILE]\n"
        "                [--bad PERCENT] [--drift | --hostile] [--seed N] [--link PATH]\n"
        "                [--exit-when-done]\n"
        "Opens a pseudo-terminal, prints its path and writes device report lines to it.\n"
        "  --rate N          N lines a second, in bursts every 20 ms (default: one report a "
        "second)\n"
        "  --flood           as fast as the reader takes them, nothing dropped\n"
        "  --count N         stop sending after N lines (then stay open, idle)\n"
        "  --replay FILE     send the lines of FILE (in a loop) instead of generated reports\n"
        "  --bad PERCENT     share of malformed lines\n"
        "  --drift           readings drift out of their comfort bands (default: a healthy "
        "cabinet)\n"
        "  --hostile         a device at its worst: every field changes on every report, the\n"
        "                    heater's last run is ever new text, and between reports come\n"
        "                    unreadable lines, control codes, bytes 128-255, lines of tens of\n"
        "                    KB and now and then over 64 KiB without a carriage return\n"
        "                    (default rate 100 lines a second)\n"
        "  --seed N          the random choices (malformed lines, hostile text); default 1\n"
        "  --link PATH       also make PATH a symbolic link to the port\n"
        "  --exit-when-done  close the port after --count lines (the device goes away)");
}

// Does not return on --help (exit status 0) or on an unknown option or a missing argument (status
// 2), so main can use the result without a check.
Options parse(int argc, char **argv)
{
    Options options;
    const option longOptions[] = {{"rate", required_argument, nullptr, 'r'},
                                  {"flood", no_argument, nullptr, 'f'},
                                  {"count", required_argument, nullptr, 'c'},
                                  {"replay", required_argument, nullptr, 'p'},
                                  {"bad", required_argument, nullptr, 'b'},
                                  {"seed", required_argument, nullptr, 's'},
                                  {"link", required_argument, nullptr, 'l'},
                                  {"exit-when-done", no_argument, nullptr, 'x'},
                                  {"drift", no_argument, nullptr, 'd'},
                                  {"hostile", no_argument, nullptr, 'H'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    // The empty short-option string means that only the long names are accepted; the letters in
    // the table are just the values the switch tells them apart by.
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'r':
            options.rate = std::atof(optarg);
            break;
        case 'f':
            options.flood = true;
            break;
        case 'c':
            options.count = std::atol(optarg);
            break;
        case 'p':
            options.replayFile = optarg;
            break;
        case 'b':
            options.badPercent = std::atoi(optarg);
            break;
        case 's':
            options.seed = unsigned(std::atol(optarg));
            break;
        case 'l':
            options.link = optarg;
            break;
        case 'x':
            options.exitWhenDone = true;
            break;
        case 'd':
            options.wideDrift = true;
            break;
        case 'H':
            options.hostile = true;
            break;
        case 'h':
            usage();
            std::exit(0);
        default:
            usage();
            std::exit(2);
        }
    }
    // Runs after all options are read, so the order on the command line does not matter: an
    // explicit positive --rate wins over the 100, and --flood needs no rate.
    if (options.hostile && options.rate <= 0 && !options.flood)
        options.rate = 100;
    return options;
}

// Lines from the generator, or from a captured file played in a loop.
class LineSource
{
public:
    // A replay file takes precedence over both generators, since next() looks at m_replay first.
    // Exits with status 1 when the file cannot be opened.
    explicit LineSource(const Options &options)
        : m_generator(options.seed, options.badPercent,
                      options.wideDrift ? ReportGenerator::Drift::Wide
                                        : ReportGenerator::Drift::Healthy)
    {
        if (options.hostile)
            m_hostile.emplace(options.seed);
        if (options.replayFile.empty())
            return;
        std::ifstream file(options.replayFile, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "vesk-sim: cannot read %s\n", options.replayFile.c_str());
            std::exit(1);
        }
        for (std::string line; std::getline(file, line);) {
            // Strips one carriage return before the fixed ending is added, so a capture with
            // either line ending plays back alike: "A\r\n" and "A\n" both go out as "A\r\n".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_replay.push_back(line + "\r\n");
        }
        // An empty file becomes one blank line, because an empty m_replay would make next() fall
        // back to generated reports.
        if (m_replay.empty())
            m_replay.push_back("\r\n");
    }
    // Hands out one line with its ending and never runs dry: a replay wraps round, and a used-up
    // cycle is replaced by a new one.
    std::string next()
    {
        if (!m_replay.empty())
            return m_replay[m_index++ % m_replay.size()];
        // Both m_cycle and m_index start empty or at zero, so the first call also comes through
        // here and fetches a cycle.
        if (m_index >= m_cycle.size()) {
            m_cycle = m_hostile ? m_hostile->nextCycle() : m_generator.nextCycle();
            m_index = 0;
        }
        return m_cycle[m_index++];
    }
    // Lines that make up one second at the default pace. A replay counts as one report in full, so
    // a file of 40 lines is sent once a second.
    size_t cycleLength() const
    {
        return m_replay.empty() ? ReportGenerator::CycleLength : m_replay.size();
    }

private:
    ReportGenerator m_generator;
    // Filled only with --hostile; whether it holds a value decides which generator next() asks.
    std::optional<HostileGenerator> m_hostile;
    std::vector<std::string> m_cycle;
    std::vector<std::string> m_replay;
    size_t m_index = 0;
};

// Blocking write (the reader sets the pace); false when stopped.
bool writeAll(int fd, const std::string &data)
{
    // A write may take just part of the data, so this marks where the next one goes on.
    size_t done = 0;
    while (done < data.size()) {
        if (stopRequested)
            return false;
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            // Until the monitor opens the port, poll() reports the hang-up
            // at once: wait a little rather than spin.
            pollfd out{fd, POLLOUT, 0};
            // The 100 ms limit brings the loop back to the stopRequested check even when the
            // reader takes nothing.
            if (poll(&out, 1, 100) > 0 && !(out.revents & POLLOUT))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

// A device with nobody listening just loses what it says: drop what does not fit.
void writeOrDrop(int fd, const std::string &data)
{
    // Asks once, without waiting. With no room the whole batch is lost; with some room writeAll
    // sends it to the end, so a line is not cut off halfway by the dropping.
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, 0) == 1 && (out.revents & POLLOUT))
        writeAll(fd, data);
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    // A write to a vanished reader should come back as an error for writeAll to handle rather than
    // end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Non-blocking, so that a full buffer returns EAGAIN and writeAll can still notice a stop.
    // O_NOCTTY keeps the terminal from becoming this process's controlling one.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("vesk-sim: pseudo-terminal");
        return 1;
    }
    // Copied into a string because ptsname returns a static buffer that a later call may
    // overwrite.
    const std::string path = ptsname(master);
    // The port side is raw from the start, so carriage returns are kept as
    // they are even before the monitor opens it (Linux sets the port side's
    // settings through the master). The port side itself is left closed: a
    // monitor refuses a port that another program holds open.
    termios raw{};
    if (tcgetattr(master, &raw) != 0) {
        std::perror("vesk-sim: port");
        return 1;
    }
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    tcsetattr(master, TCSANOW, &raw);
    if (!options.link.empty()) {
        // symlink fails if the name already exists, such as a link left by an earlier run.
        unlink(options.link.c_str());
        if (symlink(path.c_str(), options.link.c_str()) != 0) {
            std::perror("vesk-sim: --link");
            return 1;
        }
    }
    std::printf("%s\n", options.link.empty() ? path.c_str() : options.link.c_str());
    // Output to a pipe is buffered and this process keeps running, so without the flush a script
    // waiting for the path would not see it.
    std::fflush(stdout);

    LineSource source(options);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long sent = 0;
    while (!stopRequested && (options.count < 0 || sent < options.count)) {
        if (options.flood) {
            std::string batch;
            // Up to 256 lines go into one write; the loop advances sent as well, so the last batch
            // stops exactly at --count.
            for (int i = 0; i < 256 && (options.count < 0 || sent < options.count); ++i, ++sent)
                batch += source.next();
            if (!writeAll(master, batch))
                break;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // The total due since the start, not per tick, so a late wake-up is made good. At 100
        // lines a second, 0.05 s owes 5 lines; with 2 sent, the batch holds 3. At the default pace
        // the seconds are cut to whole ones, so nothing is due until 1 s has passed and then a
        // full report is.
        const long owed = options.rate > 0
                              ? long(elapsed * options.rate)
                              : long(elapsed) * long(source.cycleLength()); // a report each second
        std::string batch;
        // Counts lines as sent even if writeOrDrop then loses them, so dropped lines are not sent
        // later.
        for (; sent < owed && (options.count < 0 || sent < options.count); ++sent)
            batch += source.next();
        if (batch.empty())
            continue;
        // With --count the reader is to get every line, so this waits for it; an endless run
        // behaves like a device nobody may be listening to.
        if (options.count >= 0)
            writeAll(master, batch);
        else
            writeOrDrop(master, batch);
    }
    // Keeps the master open, since closing it would hang up the port. pause() returns once a
    // signal handler has run.
    if (!options.exitWhenDone) {
        while (!stopRequested)
            pause();
    } else {
        tcdrain(master);
    }
    if (!options.link.empty())
        unlink(options.link.c_str());
    close(master);
    return 0;
}

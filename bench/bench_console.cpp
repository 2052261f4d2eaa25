// The console after weeks of output, fed the simulator's report lines:
// memory held per received byte with LINES held, the cost of appending a line
// with 1,000 lines held versus LINES, the time to repaint after scrolling to
// random places, and reading every line in order. Checks every line read
// back (a checksum of all of them) and that each scrolled-to place shows
// what a console holding only those lines shows.
#include "BenchSupport.h"
#include "RawConsole.h"
#include "ReportGenerator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{

double residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// The simulator's lines as the console receives them (without CR LF), and
// the bytes that came over the line for them (with it).
class Feed
{
public:
    explicit Feed(unsigned seed) : m_generator(seed) {}
    QString next()
    {
        if (m_next == m_cycle.size()) {
            m_cycle = m_generator.nextCycle();
            m_next = 0;
        }
        const std::string &line = m_cycle[m_next++];
        m_received += line.size();
        return QString::fromLatin1(line.data(), qsizetype(line.size()) - 2);
    }
    std::size_t received() const { return m_received; }

private:
    ReportGenerator m_generator;
    std::vector<std::string> m_cycle;
    std::size_t m_next = 0;
    std::size_t m_received = 0;
};

// A checksum of lines in order (FNV-1a over their bytes and ends).
struct Checksum {
    std::uint64_t value = 14695981039346656037ull;
    void add(QByteArrayView bytes)
    {
        for (char c : bytes)
            mix(std::uint8_t(c));
        mix(0x100); // the line's end, told apart from any byte
    }
    void mix(unsigned v) { value = (value ^ v) * 1099511628211ull; }
};

// Nanoseconds per line to append `count` lines in deliveries of 100.
double appendCost(RawConsole &console, Feed &feed, long count, Checksum *sum = nullptr)
{
    std::vector<QString> lines;
    for (long i = 0; i < count; ++i) {
        lines.push_back(feed.next());
        if (sum)
            sum->add(lines.back().toLatin1());
    }
    QElapsedTimer timer;
    timer.start();
    for (long i = 0; i < count; ++i) {
        console.appendLine(lines[size_t(i)]);
        if (i % 100 == 99)
            console.flushAppends();
    }
    console.flushAppends();
    QApplication::processEvents(); // the repaint that follows
    return double(timer.nsecsElapsed()) / double(count);
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

constexpr QSize ConsoleSize(420, 300);
constexpr long WindowLines = 40; // more than the view shows

// The view scrolled to `place` must show what a console holding only the
// lines from there shows, scrolled to its top.
bool showsTheSame(RawConsole &console, const std::vector<QString> &window)
{
    RawConsole reference;
    reference.resize(ConsoleSize);
    reference.show();
    for (const QString &line : window)
        reference.appendLine(line);
    reference.flushAppends();
    reference.verticalScrollBar()->setValue(0);
    return !reference.isFollowingEnd() &&
           reference.viewport()->grab().toImage() == console.viewport()->grab().toImage();
}

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    const long held = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    constexpr long Batch = 100'000; // about ten chunks: every run pays for compressing some
    constexpr int Places = 200;

    // Kept alive, so that every run writes fresh memory as the large console
    // does, rather than pages a freed console left behind.
    std::vector<std::unique_ptr<RawConsole>> smallConsoles;
    std::vector<double> small;
    for (int run = 0; run < 15; ++run) {
        auto &console = *smallConsoles.emplace_back(std::make_unique<RawConsole>());
        console.resize(ConsoleSize);
        console.show();
        Feed feed(unsigned(run + 1));
        appendCost(console, feed, 1000);
        small.push_back(appendCost(console, feed, Batch));
        console.hide();
    }

    // The places to scroll to, chosen first: their lines are kept on the way.
    std::mt19937 random(5);
    std::vector<long> places;
    for (int i = 0; i < Places; ++i)
        places.push_back(long(random() % std::uint64_t(std::max(1L, held - 2 * WindowLines))));
    std::sort(places.begin(), places.end());
    std::vector<std::vector<QString>> windows(places.size());

    RawConsole console;
    console.resize(ConsoleSize);
    console.show();
    Feed feed(1);
    Checksum sum;
    // Pages freed by the runs above go back to the system, so that the console
    // cannot grow into them unseen.
    malloc_trim(0);
    const double before = residentBytes();
    std::size_t nextPlace = 0;
    for (long i = 0; i < held; ++i) {
        const QString line = feed.next();
        console.appendLine(line);
        if (i % 100 == 99)
            console.flushAppends();
        sum.add(line.toLatin1());
        while (nextPlace < places.size() && places[nextPlace] + WindowLines <= i)
            ++nextPlace;
        for (std::size_t p = nextPlace; p < places.size() && places[p] <= i; ++p)
            windows[p].push_back(line);
    }
    console.flushAppends();
    QApplication::processEvents();
    const double after = residentBytes();
    const double received = double(feed.received());
    const double perByte = (after - before) / received;
    const double storeSays = double(console.store().memoryUsed()) / received;

    std::vector<double> large;
    for (int run = 0; run < 15; ++run)
        large.push_back(appendCost(console, feed, Batch, &sum));

    // Scrolling to the places in random order, so that nearly every one
    // needs a chunk the cache does not hold.
    std::vector<std::size_t> order(places.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    QScrollBar *bar = console.verticalScrollBar();
    std::vector<double> repaintMs;
    const std::size_t loadsBefore = console.store().chunkLoads();
    int shownRight = 0;
    for (const std::size_t p : order) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(int(places[p]));
        console.viewport()->repaint();
        repaintMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
        shownRight += bar->value() == places[p] && showsTheSame(console, windows[p]);
    }
    const std::size_t loads = console.store().chunkLoads() - loadsBefore;

    Checksum readBack;
    QElapsedTimer readTimer;
    readTimer.start();
    std::size_t bytesRead = 0;
    const LineStore &store = console.store();
    const qsizetype visited =
        store.forEachLine(0, store.size(), [&](qsizetype, QByteArrayView bytes, bool) {
            readBack.add(bytes);
            bytesRead += std::size_t(bytes.size());
            return true;
        });
    const double readSeconds = double(readTimer.nsecsElapsed()) / 1e9;

    const bool countRight =
        console.lineCount() == held + 15 * Batch && visited == console.lineCount();
    const bool linesRight = readBack.value == sum.value;
    const bool right = countRight && linesRight && shownRight == Places;
    std::printf("console: %ld simulator lines held (%.0f MB received)\n", held, received / 1e6);
    std::printf("  memory per received byte %6.3f (resident growth; store says %.3f; "
                "%.1f bytes per line)\n",
                perByte, storeSays, (after - before) / double(held));
    std::printf("  append, 1,000 held    %6.0f ns per line (median of 15 x %ld)\n",
                quantile(small, 0.5), Batch);
    std::printf("  append, %ld held %6.0f ns per line (median of 15 x %ld)\n", held,
                quantile(large, 0.5), Batch);
    std::printf("  ratio                 %6.2f\n", quantile(large, 0.5) / quantile(small, 0.5));
    std::printf("  repaint after scrolling to a random place: median %.2f ms, p99 %.2f ms, "
                "max %.2f ms (%d places, %zu chunks decompressed)\n",
                quantile(repaintMs, 0.5), quantile(repaintMs, 0.99),
                *std::max_element(repaintMs.begin(), repaintMs.end()), Places, loads);
    std::printf("  every line in order   %6.2f s (%.0f MB/s of text)\n", readSeconds,
                double(bytesRead) / 1e6 / readSeconds);
    std::printf("  lines read back       %s\n", countRight && linesRight ? "checked" : "WRONG");
    std::printf("  places shown          %d of %d as a console of those lines shows them\n",
                shownRight, Places);
    return right ? 0 : 1;
}

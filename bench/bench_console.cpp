// The console after weeks of output: memory per line held and the cost of
// appending a line with 1,000 lines held versus 10,000,000. Checks that the
// lines read back exactly.
#include "BenchSupport.h"
#include "RawConsole.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 40 characters, different for every index.
QString lineFor(long index)
{
    return QStringLiteral("LEVEL%1: temp:%2 humi: 650 Fan on #")
        .arg(index % 5 + 1)
        .arg(index % 1000, 3, 10, QChar(u'0'))
        .leftJustified(40, u'.', true);
}

// Nanoseconds per line to append `count` lines in deliveries of 100.
double appendCost(RawConsole &console, long first, long count)
{
    std::vector<QString> lines;
    for (long i = 0; i < count; ++i)
        lines.push_back(lineFor(first + i));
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    const long held = argc > 1 ? std::atol(argv[1]) : 10'000'000;
    constexpr long Batch = 100'000; // 4 MB: every run pays for new chunks

    // Kept alive, so that every run writes fresh memory as the large console
    // does, rather than pages a freed console left behind.
    std::vector<std::unique_ptr<RawConsole>> smallConsoles;
    std::vector<double> small;
    for (int run = 0; run < 15; ++run) {
        auto &console = *smallConsoles.emplace_back(std::make_unique<RawConsole>());
        console.resize(420, 300);
        console.show();
        appendCost(console, 0, 1000);
        small.push_back(appendCost(console, 1000, Batch));
        console.hide();
    }

    RawConsole console;
    console.resize(420, 300);
    console.show();
    const double before = residentMiB();
    for (long i = 0; i < held; ++i) {
        console.appendLine(lineFor(i));
        if (i % 100 == 99)
            console.flushAppends();
    }
    console.flushAppends();
    QApplication::processEvents();
    const double after = residentMiB();
    const double bytesPerLine = (after - before) * 1024 * 1024 / double(held);
    std::vector<double> large;
    for (int run = 0; run < 15; ++run)
        large.push_back(appendCost(console, held + run * Batch, Batch));

    bool right = console.lineCount() == held + 15 * Batch;
    for (long index : {0L, 1L, held / 2, held - 1, held + 7})
        right = right && console.line(index) == lineFor(index);
    std::printf("console: %ld lines of 40 characters held\n", held);
    std::printf("  memory per line       %6.1f bytes (resident growth; store says %.1f)\n",
                bytesPerLine, double(console.store().memoryUsed()) / double(console.lineCount()));
    std::printf("  append, 1,000 held    %6.0f ns per line (median of 15 x %ld)\n", median(small),
                Batch);
    std::printf("  append, %ld held %6.0f ns per line (median of 15 x %ld)\n", held, median(large),
                Batch);
    std::printf("  ratio                 %6.2f\n", median(large) / median(small));
    std::printf("  lines read back       %s\n", right ? "checked" : "WRONG");
    return right ? 0 : 1;
}

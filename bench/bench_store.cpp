// The history store at the device's pace: DAYS (default 30) of reports, one
// a second, parsed into a history whose store writes them to disk; then the
// store opened again as the next start does.
//   bench_store [DAYS] [--keep DIR]
// Prints the writing cost (wall and the writer thread's CPU per report), the
// file's size (and what a year would take at that rate), the time to open
// the store and read its newest runs back, and checks the answer: the
// history read back ends with what the board showed.
#include "BenchSupport.h"
#include "HistoryStore.h"
#include "MemoryStatusBoard.h"
#include "NumberConversion.h"
#include "ReportGenerator.h"
#include "ReportParser.h"
#include "StoreFigures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <sys/resource.h>

namespace
{
struct NoBoxes : ParseErrorSink {
    void showParseError(const ParseError &) override {}
};

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int days = args.size() > 1 && !args[1].startsWith("--") ? args[1].toInt() : 30;
    const int keepAt = int(args.indexOf("--keep"));
    QTemporaryDir temporary;
    const QString folder =
        keepAt > 0 && keepAt + 1 < args.size() ? args[keepAt + 1] : temporary.path();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath("bench.sqlite");
    QFile::remove(path);
    const qint64 reports = qint64(days) * 24 * 3600;
    const qint64 start = 1'765'800'000'000;

    MemoryStatusBoard board;
    {
        QString lastLevel;
        NoBoxes noBoxes;
        ReportParser parser(board, lastLevel, noBoxes, NumberFormat{});
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        parser.setListener(&history);
        ReportGenerator generator(3);
        // The parser alone, for a day, to tell what storing adds.
        QElapsedTimer clock;
        const double cpuBefore = processCpuSeconds();
        clock.start();
        for (qint64 report = 0; report < reports; ++report) {
            history.beginWrites(start + report * 1000);
            for (const std::string &line : generator.nextCycle())
                parser.parseLine(QString::fromLatin1(line.data(), qsizetype(line.size()) - 2));
            history.endWrites();
            if (report % 3600 == 3599)
                store.flush(); // a second of the device is far more than the writer needs
        }
        history.interrupt();
        store.flush();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds() - cpuBefore;
        history.setSink(nullptr);
        const qint64 fileBytes = storeBytes(path);
        store.flush();
        const qint64 bytes = usedBytes(path);
        std::printf("%d days, %lld reports written\n", days, static_cast<long long>(reports));
        std::printf("  parse, record and store: %.1f s, %.1f us a report (CPU %.1f us a report, "
                    "both threads)\n",
                    seconds, seconds * 1e6 / double(reports), cpu * 1e6 / double(reports));
        std::printf("  store on disk: %.1f MiB in use (file %.1f MiB), %.2f bytes a report; a year "
                    "at this rate: %.0f MiB (target 1024)\n",
                    double(bytes) / 1048576.0, double(fileBytes) / 1048576.0,
                    double(bytes) / double(reports),
                    double(bytes) / double(days) * 365.0 / 1048576.0);
    }

    // The next start: open, read the newest runs back.
    QElapsedTimer clock;
    clock.start();
    ReadingHistory again;
    HistoryStore store(path, again, {});
    const double openMs = double(clock.nsecsElapsed()) / 1e6;
    std::printf("  opening it and reading back: %.0f ms, %.1f MiB of history in memory, kept "
                "since %.1f days before the end\n",
                openMs, double(again.bytes()) / 1048576.0,
                double(start + reports * 1000 - again.firstTime()) / 86'400'000.0);

    const qint64 end = start + (reports - 1) * 1000;
    for (const char16_t *name : {u"LblTemp3", u"LblHumidity5", u"LblBackTemp1", u"LblMainTemp"}) {
        const auto id = boardfields::FieldId(boardfields::findByName(name));
        const auto held = again.series(id).valueAt(end);
        const QString caption = board.field(name)->caption();
        if (!held || conversion::formatReading(held->value, NumberFormat{}) != caption) {
            std::printf("WRONG: %s is %s on the board, %s read back\n",
                        qPrintable(QString::fromUtf16(name)), qPrintable(caption),
                        held ? qPrintable(QString::number(held->value)) : "nothing");
            return 1;
        }
    }
    std::printf("  read back: the board's last values\n");
    return 0;
}

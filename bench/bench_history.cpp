// A week of the simulator's default output (one report a second) recorded in
// the history: its memory, the cost per line, and how long a trends window
// takes to repaint for any stretch of that week (hour, day, week, all, and
// random zooms and drags), offscreen. Checks that the history ends where the
// board does and that each frame covers the range asked for.
//
//   bench_history [DAYS] [--screenshot FILE]
#include "BenchSupport.h"
#include "MemoryStatusBoard.h"
#include "ReadingHistory.h"
#include "ReportGenerator.h"
#include "ReportParser.h"
#include "TrendChart.h"
#include "TrendsWindow.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace
{
struct NoBoxes : ParseErrorSink {
    void showParseError(const ParseError &) override {}
};

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}
} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int days = args.size() > 1 && args[1] != "--screenshot" ? args[1].toInt() : 7;
    const int shotAt = int(args.indexOf("--screenshot"));
    const qint64 reports = qint64(days) * 24 * 3600;

    // Record: each report arrives a second after the one before.
    MemoryStatusBoard board;
    QString lastLevel;
    NoBoxes noBoxes;
    ReportParser parser(board, lastLevel, noBoxes, NumberFormat{});
    const double residentBefore = residentMiB();
    auto history = std::make_unique<ReadingHistory>();
    parser.setListener(history.get());
    ReportGenerator generator(3);
    const qint64 start = 1'765'800'000'000; // a Monday
    qint64 lines = 0;
    QElapsedTimer clock;
    clock.start();
    for (qint64 report = 0; report < reports; ++report) {
        history->beginWrites(start + report * 1000);
        for (const std::string &line : generator.nextCycle()) {
            parser.parseLine(QString::fromLatin1(line.data(), qsizetype(line.size()) - 2));
            ++lines;
        }
        history->endWrites();
    }
    const double recordSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double historyMiB = double(history->bytes()) / 1048576.0;
    const double residentGrowth = residentMiB() - residentBefore;
    qint64 samples = 0;
    for (int id = 0; id < boardfields::Count; ++id)
        samples += history->series(boardfields::FieldId(id)).sampleCount();
    std::printf("%d days, %lld reports, %lld lines, %lld samples kept\n", days,
                static_cast<long long>(reports), static_cast<long long>(lines),
                static_cast<long long>(samples));
    std::printf(
        "history memory: %.1f MiB counted, %.1f MiB resident growth (%.2f bytes a sample)\n",
        historyMiB, residentGrowth, double(history->bytes()) / double(samples));
    std::printf("parse and record: %.0f ns a line\n", recordSeconds * 1e9 / double(lines));

    // What recording adds: an hour of lines parsed with and without a history
    // listening, in turns, the best of each (other work on the machine only
    // ever adds time).
    {
        ReportGenerator again(3);
        std::vector<QString> hour;
        for (int report = 0; report < 3600; ++report) {
            for (const std::string &line : again.nextCycle())
                hour.push_back(QString::fromLatin1(line.data(), qsizetype(line.size()) - 2));
        }
        double best[2] = {1e9, 1e9};
        for (int round = 0; round < 6; ++round) {
            const bool recording = round % 2;
            MemoryStatusBoard roundBoard;
            QString roundLevel;
            ReportParser roundParser(roundBoard, roundLevel, noBoxes, NumberFormat{});
            ReadingHistory roundHistory;
            if (recording)
                roundParser.setListener(&roundHistory);
            clock.restart();
            for (std::size_t i = 0; i < hour.size(); i += ReportGenerator::CycleLength) {
                roundHistory.beginWrites(start + qint64(i) * 40);
                for (std::size_t j = i; j < i + ReportGenerator::CycleLength; ++j)
                    roundParser.parseLine(hour[j]);
                roundHistory.endWrites();
            }
            best[recording] =
                std::min(best[recording], double(clock.nsecsElapsed()) / double(hour.size()));
        }
        std::printf("parse alone: %.0f ns a line; with the history: %.0f ns (%.0f ns more, "
                    "+%.1f %%)\n",
                    best[0], best[1], best[1] - best[0], (best[1] / best[0] - 1) * 100);
    }

    // The answer: the history ends with what the board shows.
    const qint64 end = start + (reports - 1) * 1000;
    for (const char16_t *name : {u"LblTemp3", u"LblHumidity5", u"LblBackTemp1", u"LblMainTemp"}) {
        const auto id = boardfields::FieldId(boardfields::findByName(name));
        const auto held = history->series(id).valueAt(end);
        const QString caption = board.field(name)->caption();
        if (!held || conversion::formatReading(held->value, NumberFormat{}) != caption) {
            std::printf("WRONG: %s is %s on the board\n", qPrintable(QString::fromUtf16(name)),
                        qPrintable(caption));
            return 1;
        }
    }
    if (history->firstTime() != start) {
        std::printf("WRONG: the history lost its start within the budget\n");
        return 1;
    }

    // Repaint: a level's window, as large as it opens.
    TrendsWindow window(*history, 4, nullptr, [end] { return end; }); // LEVEL3
    TrendChart *chart = window.chart();
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> paintMs;
    double worst = 0;
    QString worstRange;
    const auto paint = [&](const QString &what) {
        QElapsedTimer timer;
        timer.start();
        chart->repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        paintMs.push_back(ms);
        if (ms > worst) {
            worst = ms;
            worstRange = what;
        }
        const TrendRange::Visible shown = chart->visibleRange();
        if (chart->lastFrame().from != shown.from || chart->lastFrame().to != shown.to ||
            chart->lastFrame().panes.empty() ||
            int(chart->lastFrame().panes[0].lines[0].columns.size()) != chart->plotArea().width()) {
            std::printf("WRONG: the frame does not cover %s\n", qPrintable(what));
            std::exit(1);
        }
    };
    for (auto span : {TrendRange::Span::Hour, TrendRange::Span::Day, TrendRange::Span::Week,
                      TrendRange::Span::All}) {
        chart->range().show(span);
        for (int i = 0; i < 5; ++i)
            paint(QStringLiteral("span %1").arg(int(span)));
    }
    QRandomGenerator random(5);
    for (int i = 0; i < 200; ++i) {
        const qint64 anchor = start + qint64(random.bounded(double(end - start)));
        chart->range().zoom(std::pow(0.8, random.bounded(-6, 7)), anchor, start, end);
        chart->range().pan(qint64(random.bounded(2 * 3600'000.0)) - 3600'000, start, end);
        const TrendRange::Visible shown = chart->visibleRange();
        paint(QStringLiteral("%1 h ending %2 h before the end")
                  .arg(double(shown.to - shown.from) / 3600'000.0, 0, 'f', 2)
                  .arg(double(end - shown.to) / 3600'000.0, 0, 'f', 1));
    }
    std::printf("trends repaint (%dx%d chart): median %.2f ms, p99 %.2f ms, worst %.2f ms (%s)\n",
                chart->width(), chart->height(), percentile(paintMs, 0.5),
                percentile(paintMs, 0.99), worst, qPrintable(worstRange));

    if (shotAt > 0 && shotAt + 1 < args.size()) {
        // The simulator's readings go round in two minutes: a day of them is
        // a solid band, so the picture shows the last 20 minutes of the week.
        window.findChild<QAbstractButton *>("BtnHour")->click();
        chart->range().zoom(1.0 / 3, end, start, end);
        window.historyChanged(); // as new data would: the buttons tell the zoom
        QCoreApplication::processEvents();
        window.grab().save(args[shotAt + 1]);
        std::printf("screenshot: %s\n", qPrintable(args[shotAt + 1]));
    }
    return 0;
}

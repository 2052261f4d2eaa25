// A year of the device at its pace (one report a second) written through the
// history into its store, then the store opened again as the window does, a
// trends window's first paint of All over that year, and its repaints for
// any stretch of it (hour to all, anywhere in the year), offscreen.
//
//   bench_year [DAYS] [--keep DIR | --reuse DIR]
//
// Feeding the parser 31.5 million reports would take most of the time, so
// the history is written to directly with values that move as the device's
// do: readings wander by a tenth every few seconds around a slow daily
// course, fans and heaters switch every few minutes, a heater's last run
// changes a few times a day. Each value is a function of the field and the
// second, so what the store gives back can be checked anywhere in the year.
// With --keep DIR the store stays as DIR/bench.sqlite (for bench_startup
// --store DIR, or --reuse DIR to measure it again without writing). Prints the writing cost (wall,
// CPU per report), the file's size, the time to open the store and read it back with the memory it
// takes, the first paint of All (and with the opening), the repaints'
// median, p99 and worst per frame, and how long until a range is whole
// (blocks are read back from the store a few a frame); fails with WRONG: when what is read back or
// drawn differs from what was written.
#include "BenchSupport.h"
#include "HistoryStore.h"
#include "ReadingHistory.h"
#include "StoreExport.h"
#include "StoreFigures.h"
#include "TrendChart.h"
#include "TrendsWindow.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <numbers>
#include <sys/resource.h>

namespace
{
using boardfields::FieldId;
using boardfields::LevelQuantity;

constexpr qint64 Day = 24 * 3600;
constexpr qint64 LastHalfDay = Day / 2;

quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

quint64 hashOf(FieldId field, qint64 slot)
{
    return mix(quint64(field) << 48 ^ quint64(slot));
}

bool isLevelFan(FieldId field)
{
    return field >= boardfields::FixedCount &&
           (field - boardfields::FixedCount) % boardfields::LevelQuantityCount ==
               int(LevelQuantity::Fan);
}

// What each field holds at second s of the run.
class YearValues
{
public:
    struct Reading {
        double centre;
        double dailySwing; // around the centre over a day
        int stepSeconds;   // how often the reading may move by a tenth
    };

    YearValues()
    {
        using namespace boardfields;
        m_readings[MainTemperature] = {38.0, 4.0, 3};
        m_readings[EvmTemperature] = {24.0, 3.0, 4};
        m_readings[EvmHumidity] = {60.0, 10.0, 5};
        for (int level = 1; level <= LevelCount; ++level) {
            m_readings[levelField(LevelQuantity::Temperature, level)] = {22.0 + level * 0.5, 3.0,
                                                                         3 + level % 3};
            m_readings[levelField(LevelQuantity::Humidity, level)] = {58.0 + level, 10.0,
                                                                      4 + level % 3};
            m_readings[levelField(LevelQuantity::HeaterTemperature, level)] = {30.0, 6.0,
                                                                               5 + level % 2};
        }
    }

    const Reading &reading(FieldId field) const { return m_readings[field]; }

    // In tenths: the day's course (by the minute) plus a tenth or two of noise.
    qint64 baseTenths(FieldId field, qint64 minute) const
    {
        const Reading &r = m_readings[field];
        const double t = double(minute * 60);
        const double dayAngle = 2 * std::numbers::pi * t / double(Day) + field;
        const double weekAngle = 2 * std::numbers::pi * t / (9.7 * double(Day)) + 2 * field;
        return std::llround((r.centre + r.dailySwing * std::sin(dayAngle) +
                             0.3 * r.dailySwing * std::sin(weekAngle)) *
                            10);
    }
    static qint64 noiseTenths(FieldId field, qint64 step)
    {
        static constexpr int Noise[4] = {-1, 0, 0, 1};
        return Noise[hashOf(field, step) & 3];
    }
    double readingAt(FieldId field, qint64 s) const
    {
        return double(baseTenths(field, s / 60) +
                      noiseTenths(field, s / m_readings[field].stepSeconds)) /
               10;
    }

    static qint64 markSlotSeconds(FieldId field)
    {
        using namespace boardfields;
        if (field == Harvesting)
            return 3600;
        const int level = (field - FixedCount) / LevelQuantityCount + 1;
        return isLevelFan(field) ? 420 + 37 * level : 780;
    }
    static bool ownMarkAt(FieldId field, qint64 s)
    {
        const quint64 h = hashOf(field, s / markSlotSeconds(field));
        return field == boardfields::Harvesting ? h % 6 == 0 : h % 3 == 0;
    }
    static bool markAt(FieldId field, qint64 s)
    {
        if (field != boardfields::AllLevelsFan)
            return ownMarkAt(field, s);
        for (int level = 1; level <= boardfields::LevelCount; ++level) {
            if (ownMarkAt(boardfields::levelField(LevelQuantity::Fan, level), s))
                return true;
        }
        return false;
    }

    // A heater's last run, as the device tells it: a time of day, every 3 hours anew.
    static constexpr qint64 TextSlotSeconds = 3 * 3600;
    static QString textAt(FieldId field, qint64 s)
    {
        const qint64 at = qint64(hashOf(field, s / TextSlotSeconds) % quint64(Day));
        return QStringLiteral("%1:%2:%3")
            .arg(at / 3600, 2, 10, QLatin1Char('0'))
            .arg(at / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(at % 60, 2, 10, QLatin1Char('0'));
    }

    // The value the history should hold for `field` at second s, as a double
    // (a mark 1 or 0); texts are not numbers.
    double numberAt(FieldId field, qint64 s) const
    {
        return boardfields::info(field).kind == boardfields::Kind::Mark ? (markAt(field, s) ? 1 : 0)
                                                                        : readingAt(field, s);
    }

private:
    std::array<Reading, boardfields::Count> m_readings{};
};

// Writes one report a second to the history, each field as the parser would
// (every field every report), keeping what only changes by the minute or
// the step so most reports cost a few comparisons.
class YearWriter
{
public:
    YearWriter(const YearValues &values, ReadingHistory &history)
        : m_values(values), m_history(history)
    {
        m_minute.fill(-1);
        m_step.fill(-1);
        m_slot.fill(-1);
    }

    void write(qint64 start, qint64 s)
    {
        m_history.beginWrites(start + s * 1000);
        bool anyFan = false;
        for (int id = 0; id < boardfields::Count; ++id) {
            const auto field = FieldId(id);
            switch (boardfields::info(field).kind) {
            case boardfields::Kind::Reading: {
                const qint64 minute = s / 60;
                if (minute != m_minute[id]) {
                    m_minute[id] = minute;
                    m_base[id] = m_values.baseTenths(field, minute);
                }
                const qint64 step = s / m_values.reading(field).stepSeconds;
                if (step != m_step[id]) {
                    m_step[id] = step;
                    m_noise[id] = YearValues::noiseTenths(field, step);
                }
                m_history.readingWritten(field, double(m_base[id] + m_noise[id]) / 10);
                break;
            }
            case boardfields::Kind::Mark: {
                if (field == boardfields::AllLevelsFan)
                    break; // after the levels', as the device reports it
                const qint64 slot = s / YearValues::markSlotSeconds(field);
                if (slot != m_slot[id]) {
                    m_slot[id] = slot;
                    m_on[id] = YearValues::ownMarkAt(field, s);
                }
                anyFan = anyFan || (m_on[id] && isLevelFan(field));
                m_history.markWritten(field, m_on[id]);
                break;
            }
            case boardfields::Kind::Text: {
                const qint64 slot = s / YearValues::TextSlotSeconds;
                if (slot != m_slot[id]) {
                    m_slot[id] = slot;
                    m_text[id] = YearValues::textAt(field, s);
                }
                m_history.textWritten(field, m_text[id]);
                break;
            }
            }
        }
        m_history.markWritten(boardfields::AllLevelsFan, anyFan);
        m_history.endWrites();
    }

private:
    const YearValues &m_values;
    ReadingHistory &m_history;
    std::array<qint64, boardfields::Count> m_minute{}, m_step{}, m_slot{}, m_base{}, m_noise{};
    std::array<bool, boardfields::Count> m_on{};
    std::array<QString, boardfields::Count> m_text;
};

[[noreturn]] void wrong(const QString &what)
{
    std::printf("WRONG: %s\n", qPrintable(what));
    std::fflush(stdout);
    std::_Exit(1);
}

QString dayOf(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

// Shows exactly [from, to) in the chart, as zooming and dragging would.
void showRange(TrendChart &chart, qint64 from, qint64 to, qint64 first, qint64 end)
{
    TrendRange &range = chart.range();
    range.show(TrendRange::Span::Hour);
    range.zoom(double(to - from) / 3600'000.0, end, first, end);
    range.pan(to - end, first, end);
}

// Each column of a line of the frame against what the generator held there.
int wrongColumns(const YearValues &values, FieldId field, const std::vector<PlotColumn> &columns,
                 qint64 start, qint64 from, qint64 to)
{
    std::vector<PlotColumn> expected(columns.size());
    const double width = double(to - from) / double(columns.size());
    const int last = int(columns.size()) - 1;
    for (qint64 s = (from - start) / 1000 - 1; s <= (to - start) / 1000; ++s) {
        const qint64 holdFrom = start + s * 1000, holdTo = holdFrom + 1000;
        if (holdFrom > to || holdTo <= from)
            continue;
        const int a = std::clamp(int(double(std::max(holdFrom, from) - from) / width), 0, last);
        const int b =
            std::clamp(int(std::ceil(double(std::min(holdTo, to) - from) / width)) - 1, 0, last);
        const auto value = float(values.numberAt(field, s));
        for (int c = a; c <= b; ++c)
            expected[std::size_t(c)].take(value);
    }
    int bad = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const PlotColumn &got = columns[c], &want = expected[c];
        if (got.known != want.known || got.low != want.low || got.high != want.high)
            ++bad;
    }
    return bad;
}
} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    const QStringList args = app.arguments();
    int days = args.size() > 1 && !args[1].startsWith("--") ? args[1].toInt() : 365;
    const int keepAt = int(args.indexOf("--keep"));
    const int reuseAt = int(args.indexOf("--reuse"));
    QTemporaryDir temporary;
    const QString folder = keepAt > 0 && keepAt + 1 < args.size()     ? args[keepAt + 1]
                           : reuseAt > 0 && reuseAt + 1 < args.size() ? args[reuseAt + 1]
                                                                      : temporary.path();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath("bench.sqlite");
    // --reuse DIR: the store a --keep run left, read as it is (no writing).
    const bool reuse = reuseAt > 0 && QFile::exists(path);
    qint64 reports = qint64(days) * Day;
    // A year ago up to now: the store refuses parts from the future.
    qint64 start = (QDateTime::currentMSecsSinceEpoch() - reports * 1000 - 60'000) / 1000 * 1000;
    if (reuse) {
        qint64 last = 0;
        storeexport::readTimes(path, start, last);
        reports = (last - start) / 1000 + 1;
        days = int(reports / Day);
    } else {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
    const qint64 end = start + (reports - 1) * 1000;
    const YearValues values;
    const auto message = [](const QString &text) {
        std::printf("store says: %s\n", qPrintable(text));
    };
    // Fields whose last values are compared after opening.
    const FieldId checked[] = {boardfields::MainTemperature, boardfields::EvmHumidity,
                               boardfields::levelField(LevelQuantity::Temperature, 3),
                               boardfields::levelField(LevelQuantity::Fan, 2),
                               boardfields::levelField(LevelQuantity::Heater, 5)};

    std::printf("%d days of one report a second (%lld reports), %s to %s\n", days,
                static_cast<long long>(reports), qPrintable(dayOf(start)), qPrintable(dayOf(end)));
    qint64 writtenSamples = 0;
    std::array<double, boardfields::Count> lastWritten{};
    for (FieldId field : checked)
        lastWritten[field] = values.numberAt(field, reports - 1);
    if (!reuse) {
        ReadingHistory history;
        HistoryStore store(path, history, message);
        history.setSink(&store);
        YearWriter writer(values, history);
        QElapsedTimer clock;
        const double cpuBefore = processCpuSeconds();
        clock.start();
        for (qint64 s = 0; s < reports; ++s) {
            writer.write(start, s);
            // The device's writer commits every second; every ten minutes
            // here keeps the compacted parts as large while the store is not
            // waited for at each report. The last half day is committed every
            // second, so the uncompacted parts the store opens with are as
            // many as the device leaves.
            if (s % 600 == 599 || s >= reports - LastHalfDay)
                store.flush();
            if (s % (30 * Day) == 30 * Day - 1) {
                std::printf("  %lld days written, %.0f s\n", static_cast<long long>(s / Day + 1),
                            double(clock.elapsed()) / 1000);
                std::fflush(stdout);
            }
        }
        for (FieldId field : checked)
            lastWritten[field] = history.series(field).valueAt(end).value_or(HeldValue{}).value;
        history.interrupt();
        store.flush();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = processCpuSeconds() - cpuBefore;
        for (int id = 0; id < boardfields::Count; ++id)
            writtenSamples += history.series(FieldId(id)).sampleCount();
        history.setSink(nullptr);
        if (history.firstTime() != start)
            wrong(QStringLiteral("the writer's history dropped samples within its budget: it "
                                 "starts at %1")
                      .arg(dayOf(history.firstTime())));
        std::printf("writing: %.1f s wall (%.2f us a report), CPU %.2f us a report (both "
                    "threads), %lld samples stored; writer's history %.1f MiB\n",
                    seconds, seconds * 1e6 / double(reports), cpu * 1e6 / double(reports),
                    static_cast<long long>(writtenSamples), double(history.bytes()) / 1048576.0);
    }
    const qint64 bytesOnDisk = storeBytes(path);
    const qint64 bytesInUse = usedBytes(path);
    std::printf("store file: %.1f MiB (%.1f MiB in use), %.2f bytes a report, %.2f bytes a "
                "sample (0: not written here); a year at this rate: %.0f MiB\n",
                double(bytesOnDisk) / 1048576.0, double(bytesInUse) / 1048576.0,
                double(bytesOnDisk) / double(reports),
                writtenSamples ? double(bytesOnDisk) / double(writtenSamples) : 0.0,
                double(bytesOnDisk) / double(days) * 365 / 1048576.0);

    // Opening, as the window does: the store at once, the runs read back
    // once the window is shown.
    malloc_trim(0);
    const double residentBefore = residentMiB();
    QElapsedTimer clock;
    clock.start();
    ReadingHistory history;
    HistoryStore::Options options;
    options.restore = false;
    HistoryStore store(path, history, message, options);
    const double openMs = double(clock.nsecsElapsed()) / 1e6;
    store.restoreInto(history);
    const double restoreMs = double(clock.nsecsElapsed()) / 1e6 - openMs;
    qint64 keptSamples = 0;
    for (int id = 0; id < boardfields::Count; ++id)
        keptSamples += history.series(FieldId(id)).sampleCount();
    std::printf("opening: %.1f ms open + %.1f ms restore = %.1f ms; history %.1f MiB counted "
                "(target < 64), resident growth %.1f MiB; %lld samples, from %s\n",
                openMs, restoreMs, openMs + restoreMs, double(history.bytes()) / 1048576.0,
                residentMiB() - residentBefore, static_cast<long long>(keptSamples),
                qPrintable(dayOf(history.firstTime())));
    if (history.bytes() >= ReadingHistory::DefaultBudget)
        wrong(QStringLiteral("the history read back takes more than its budget"));
    if (history.firstTime() != start)
        wrong(QStringLiteral("the history read back starts at %1, not %2")
                  .arg(dayOf(history.firstTime()), dayOf(start)));
    int lostAtEnd = 0; // fields that hold nothing at the very time of their last confirmation
    for (FieldId field : checked) {
        // Just before the end: a value is held up to its last confirmation.
        const FieldSeries &series = history.series(field);
        const auto held = series.valueAt(end - 1);
        if (series.lastConfirmed() != end)
            wrong(QStringLiteral("%1 was last confirmed at %2, not at the last report")
                      .arg(QString::fromUtf16(boardfields::info(field).name))
                      .arg(dayOf(series.lastConfirmed())));
        if (held && !series.valueAt(end))
            ++lostAtEnd;
        if (!held || held->value != lastWritten[field] ||
            held->value != values.numberAt(field, reports - 1))
            wrong(QStringLiteral("%1 ends with %2, written %3")
                      .arg(QString::fromUtf16(boardfields::info(field).name))
                      .arg(held ? held->value : NAN)
                      .arg(lastWritten[field]));
    }
    std::printf("  read back: ends with the last values written, starts where writing did\n");
    if (lostAtEnd)
        std::printf("  NOTE: %d of %zu fields hold no value at the time of the last report itself "
                    "(valueAt(last confirmation) empty, 1 ms before it as written)\n",
                    lostAtEnd, std::size(checked));

    // First paint of All: a level's window (temperatures, humidity, fan and
    // heater strips), then the environment's (temperature and humidity).
    const auto now = [end] { return end; };
    struct Shown {
        int row;
        const char *what;
    };
    const Shown rows[] = {{4, "LEVEL3 (temperatures, humidity, fan, heater)"},
                          {1, "EVM (temperature, humidity)"}};
    std::unique_ptr<TrendsWindow> window;
    for (const Shown &shown : rows) {
        clock.restart();
        window = std::make_unique<TrendsWindow>(history, shown.row, nullptr, now);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        TrendChart *chart = window->chart();
        if (days <= 7) // a year opens on All by itself
            window->findChild<QAbstractButton *>(QStringLiteral("BtnAll"))->click();
        window->show();
        while (chart->lastFrame().to == 0 && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const double paintMs = double(clock.nsecsElapsed()) / 1e6;
        // Blocks read back a few a frame: the frames that follow complete it.
        int frames = 1;
        while (!chart->lastFrame().whole && clock.elapsed() < 10'000) {
            chart->repaint();
            ++frames;
        }
        const double wholeMs = double(clock.nsecsElapsed()) / 1e6;
        const TrendFrame &frame = chart->lastFrame();
        if (frame.from != start || frame.to != end)
            wrong(QStringLiteral("the first paint of %1 shows %2 to %3, not the whole history")
                      .arg(QLatin1String(shown.what), dayOf(frame.from), dayOf(frame.to)));
        // Every reading is drawn across the year, and the columns at both
        // ends hold what was written there.
        for (const TrendPane &pane : frame.panes) {
            for (const TrendLine &line : pane.lines) {
                const auto count = qint64(line.columns.size());
                for (qint64 c = 0; c < count; ++c) {
                    const PlotColumn &column = line.columns[std::size_t(c)];
                    if (!column.known)
                        wrong(QStringLiteral("All of %1 leaves column %2 of %3 empty")
                                  .arg(QLatin1String(shown.what))
                                  .arg(c)
                                  .arg(count));
                    if (c != 1 && c != count - 2)
                        continue;
                    const qint64 middle = start + (end - start) * (2 * c + 1) / (2 * count);
                    const auto value = float(values.numberAt(line.field, (middle - start) / 1000));
                    if (value < column.low || value > column.high)
                        wrong(QStringLiteral("All of %1 draws %2 to %3 at %4, written %5")
                                  .arg(QLatin1String(shown.what))
                                  .arg(column.low)
                                  .arg(column.high)
                                  .arg(dayOf(middle))
                                  .arg(value));
                }
            }
        }
        std::printf("first paint of All, %s, %dx%d chart: %.1f ms; with opening %.1f ms (target "
                    "200); whole after %d frames, %.1f ms\n",
                    shown.what, chart->width(), chart->height(), paintMs,
                    openMs + restoreMs + paintMs, frames, wholeMs);
    }

    // Repaints of the level's window: hours, days, weeks, months, all, and
    // random stretches anywhere in the year, zoomed and dragged.
    window = std::make_unique<TrendsWindow>(history, 4, nullptr, now);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    TrendChart *chart = window->chart();
    window->show();
    QCoreApplication::processEvents();
    QRandomGenerator random(7);
    const qint64 yearMs = end - start;
    const auto anywhere = [&](qint64 length) {
        length = std::min(length, yearMs);
        const qint64 to = start + length + qint64(random.bounded(double(yearMs - length + 1)));
        showRange(*chart, to - length, to, start, end);
    };
    const char *kinds[] = {"hour", "day", "week", "month", "all", "stretch", "zoom", "drag"};
    std::vector<double> paintMs;
    std::vector<double> wholeMs; // from the first frame of a range to its last
    std::vector<double> wholeFrames;
    std::array<std::vector<double>, 8> byKind;
    double worst = 0;
    QString worstWhat;
    for (int i = 0; i < 200; ++i) {
        const int kind = i % 8;
        switch (kind) {
        case 0:
            anywhere(3600'000);
            break;
        case 1:
            anywhere(Day * 1000);
            break;
        case 2:
            anywhere(7 * Day * 1000);
            break;
        case 3:
            anywhere(30 * Day * 1000);
            break;
        case 4:
            chart->range().show(TrendRange::Span::All);
            break;
        case 5: // ten minutes to the whole year, evenly on a log scale
            anywhere(qint64(600'000 * std::pow(double(yearMs) / 600'000, random.generateDouble())));
            break;
        case 6: {
            const TrendRange::Visible shown = chart->visibleRange();
            const qint64 anchor =
                shown.from + qint64(random.bounded(double(shown.to - shown.from)));
            chart->range().zoom(std::pow(0.8, random.bounded(-4, 5)), anchor, start, end);
            break;
        }
        default: {
            const TrendRange::Visible shown = chart->visibleRange();
            const double share = random.bounded(1.0) - 0.5;
            chart->range().pan(qint64(share * double(shown.to - shown.from)), start, end);
        }
        }
        QElapsedTimer timer;
        timer.start();
        chart->repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const TrendRange::Visible shown = chart->visibleRange();
        if (chart->lastFrame().from != shown.from || chart->lastFrame().to != shown.to)
            wrong(QStringLiteral("a repaint does not show the range asked for"));
        paintMs.push_back(ms);
        byKind[std::size_t(kind)].push_back(ms);
        int frames = 1;
        while (!chart->lastFrame().whole && frames < 10'000) {
            QElapsedTimer next;
            next.start();
            chart->repaint();
            const double nextMs = double(next.nsecsElapsed()) / 1e6;
            paintMs.push_back(nextMs);
            byKind[std::size_t(kind)].push_back(nextMs);
            worst = std::max(worst, nextMs);
            ++frames;
        }
        wholeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        wholeFrames.push_back(frames);
        if (ms > worst) {
            worst = ms;
            worstWhat = QStringLiteral("%1: %2 h from %3")
                            .arg(QLatin1String(kinds[kind]))
                            .arg(double(shown.to - shown.from) / 3600'000.0, 0, 'f', 1)
                            .arg(dayOf(shown.from));
        }
    }
    std::printf("repaint (%dx%d chart, 200 ranges, %zu frames): median %.2f ms, p99 %.2f ms "
                "(target 16), worst %.2f ms (%s)\n",
                chart->width(), chart->height(), paintMs.size(), percentile(paintMs, 0.5),
                percentile(paintMs, 0.99), worst, qPrintable(worstWhat));
    std::printf("  until a range is whole (every block it needs read back): median %.1f ms "
                "(%.0f frames), p99 %.1f ms (%.0f frames), worst %.1f ms\n",
                percentile(wholeMs, 0.5), percentile(wholeFrames, 0.5), percentile(wholeMs, 0.99),
                percentile(wholeFrames, 0.99), *std::max_element(wholeMs.begin(), wholeMs.end()));
    std::printf("  by kind, median/worst ms:");
    for (std::size_t k = 0; k < byKind.size(); ++k)
        std::printf(" %s %.1f/%.1f", kinds[k], percentile(byKind[k], 0.5),
                    *std::max_element(byKind[k].begin(), byKind[k].end()));
    std::printf("\n  history after the repaints: %.1f MiB counted, resident growth %.1f MiB\n",
                double(history.bytes()) / 1048576.0, residentMiB() - residentBefore);

    // An hour of an early month, zoomed into: samples as written.
    const qint64 hourFrom = start + std::min<qint64>(45, days / 4) * Day * 1000 + 10 * 3600'000;
    const qint64 hourTo = hourFrom + 3600'000;
    showRange(*chart, hourFrom, hourTo, start, end);
    chart->repaint();
    for (int frames = 0; !chart->lastFrame().whole && frames < 10'000; ++frames)
        chart->repaint();
    const TrendFrame &frame = chart->lastFrame();
    if (frame.from != hourFrom || frame.to != hourTo)
        wrong(QStringLiteral("the hour of %1 is not shown").arg(dayOf(hourFrom)));
    int lines = 0;
    const auto compare = [&](FieldId field, const std::vector<PlotColumn> &columns) {
        const int bad = wrongColumns(values, field, columns, start, hourFrom, hourTo);
        if (bad)
            wrong(QStringLiteral("the hour of %1 draws %2 of %3 columns of %4 wrong")
                      .arg(dayOf(hourFrom))
                      .arg(bad)
                      .arg(columns.size())
                      .arg(QString::fromUtf16(boardfields::info(field).name)));
        ++lines;
    };
    for (const TrendPane &pane : frame.panes) {
        for (const TrendLine &line : pane.lines)
            compare(line.field, line.columns);
    }
    for (const TrendStrip &strip : frame.strips)
        compare(strip.field, strip.columns);
    for (int i = 0; i < 40; ++i) {
        const qint64 s = (hourFrom - start) / 1000 + random.bounded(3600);
        for (int id = 0; id < boardfields::Count; ++id) {
            const auto field = FieldId(id);
            const auto held = history.series(field).valueAt(start + s * 1000 + 500);
            const bool text = boardfields::info(field).kind == boardfields::Kind::Text;
            if (!held || (text ? held->text != YearValues::textAt(field, s)
                               : held->value != values.numberAt(field, s)))
                wrong(QStringLiteral("%1 at %2 holds %3, written %4")
                          .arg(QString::fromUtf16(boardfields::info(field).name))
                          .arg(dayOf(start + s * 1000))
                          .arg(!held  ? QStringLiteral("nothing")
                               : text ? held->text
                                      : QString::number(held->value))
                          .arg(text ? YearValues::textAt(field, s)
                                    : QString::number(values.numberAt(field, s))));
        }
    }
    std::printf("  the hour from %s: %d lines and strips drawn as written, values at 40 times "
                "as written\n",
                qPrintable(dayOf(hourFrom)), lines);
    return 0;
}

// One field's series against a plain list of what was written: the value at
// any time, the samples within a range, the time in band for any range and
// the chart's columns must agree
// with the list, whichever path (samples or summaries, packed or open blocks)
// the series takes, and whether its blocks are in memory or read back from
// where they are stored.
#include "FieldSeries.h"
#include "SamplePack.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace
{
// What the series should know, kept the simplest way.
struct Reference {
    struct Entry {
        qint64 time;
        double value;
        bool end;
    };
    std::vector<Entry> entries;
    qint64 lastConfirmed = 0;
    bool holding = false;

    void write(qint64 time, double value)
    {
        time = std::max(time, lastConfirmed);
        if (!holding || entries.back().value != value)
            entries.push_back({time, value, false});
        holding = true;
        lastConfirmed = time;
    }
    void end()
    {
        if (holding)
            entries.push_back({lastConfirmed, 0, true});
        holding = false;
    }
    // Calls visit(start, until, value) for each sample's hold.
    template <typename Visit> void forEachHeld(Visit visit) const
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].end)
                continue;
            const qint64 until = i + 1 < entries.size() ? entries[i + 1].time : lastConfirmed;
            visit(entries[i].time, until, entries[i].value);
        }
    }
    // The samples from..to, both included, in order.
    std::vector<std::pair<qint64, double>> samples(qint64 from, qint64 to) const
    {
        std::vector<std::pair<qint64, double>> found;
        for (const Entry &entry : entries) {
            if (!entry.end && entry.time >= from && entry.time <= to)
                found.emplace_back(entry.time, entry.value);
        }
        return found;
    }
    std::optional<double> valueAt(qint64 time) const
    {
        std::optional<double> found;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].time > time)
                break;
            const bool newest = i + 1 == entries.size();
            const qint64 until = newest ? lastConfirmed : entries[i + 1].time;
            // The newest value is held at its last confirmation, also once ended there.
            const bool newestValue = newest || (i + 2 == entries.size() && entries[i + 1].end);
            found = !entries[i].end && (time < until ||
                                        (newestValue && time == until && until == lastConfirmed))
                        ? std::optional<double>(entries[i].value)
                        : std::nullopt;
        }
        return found;
    }
    BandTime bandTime(qint64 from, qint64 to, const boardfields::Band *band) const
    {
        BandTime total;
        forEachHeld([&](qint64 start, qint64 until, double value) {
            const qint64 held = std::min(until, to) - std::max(start, from);
            if (held <= 0)
                return;
            total.heldMs += held;
            if (band && band->contains(value))
                total.inBandMs += held;
        });
        return total;
    }
    std::vector<PlotColumn> plot(qint64 from, qint64 to, int count) const
    {
        std::vector<PlotColumn> columns(static_cast<std::size_t>(count), PlotColumn{});
        const double width = double(to - from) / count;
        forEachHeld([&](qint64 start, qint64 until, double value) {
            until = std::max(until, start + 1);
            for (int c = 0; c < count; ++c) {
                const double a = from + c * width, b = from + (c + 1) * width;
                const bool atTheEnd = c == count - 1 && start == to;
                if ((double(start) < b && double(until) > a && start < to && until > from) ||
                    atTheEnd)
                    columns[std::size_t(c)].take(float(value));
            }
        });
        return columns;
    }
};

// Stands in for the store on disk (whose reading is tested with a real
// file): gives a block back from what was written.
struct WrittenParts : PartSource {
    explicit WrittenParts(const Reference &reference) : written(reference) {}
    QByteArray load(const Request &request) override
    {
        ++loads;
        SamplePack pack;
        qint64 skipped = 0;
        for (const Reference::Entry &entry : written.entries) {
            if (entry.time < request.firstTime || pack.count() >= request.count)
                continue;
            if (entry.time == request.firstTime && skipped < request.skip) {
                ++skipped;
                continue;
            }
            if (entry.end)
                pack.addEnd(entry.time);
            else
                pack.addNumber(entry.time, entry.value);
        }
        if (pack.count() != request.count || pack.lastTime() != request.lastTime)
            return {};
        return pack.bytes();
    }
    const Reference &written;
    int loads = 0;
};

bool within(const PlotColumn &inner, const PlotColumn &outer)
{
    return !inner.known || (outer.known && outer.low <= inner.low && inner.high <= outer.high);
}

PlotColumn hull(const std::vector<PlotColumn> &columns, int c)
{
    PlotColumn all;
    for (int i = std::max(c - 1, 0); i <= std::min(c + 1, int(columns.size()) - 1); ++i) {
        if (columns[std::size_t(i)].known)
            all.take(columns[std::size_t(i)].low, columns[std::size_t(i)].high);
    }
    return all;
}

std::vector<std::pair<qint64, double>> samplesOf(const FieldSeries &series, qint64 from, qint64 to)
{
    std::vector<std::pair<qint64, double>> found;
    for (auto samples = series.samples(from, to); !samples.atEnd(); samples.next())
        found.emplace_back(samples.current().time, samples.current().value);
    return found;
}

QString describe(const PlotColumn &column)
{
    return column.known ? QStringLiteral("[%1,%2]").arg(column.low).arg(column.high)
                        : QStringLiteral("none");
}
} // namespace

class tst_FieldSeries : public QObject
{
    Q_OBJECT
private slots:
    void shouldAgreeWithWhatWasWritten_data();
    void shouldAgreeWithWhatWasWritten();
    void shouldDrawAWeekFromSummaries();
    void shouldHoldTheNewestValueUntilItsEnd_data();
    void shouldHoldTheNewestValueUntilItsEnd();
    void shouldDrawADamagedPartFromItsSummary_data();
    void shouldDrawADamagedPartFromItsSummary();
};

void tst_FieldSeries::shouldAgreeWithWhatWasWritten_data()
{
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("maxStepMs"); // time between deliveries: 0 to this
    QTest::addColumn<int>("distinctValues");
    QTest::addColumn<int>("endPerMille"); // monitoring stopped now and then
    QTest::addColumn<bool>("odd");        // values that are no whole number of tenths
    QTest::addColumn<bool>("unloaded");   // finished blocks held as summaries, read back

    QTest::newRow("fewWritesOpenBlockOnly") << 50 << 2000 << 4 << 0 << false << false;
    QTest::newRow("deviceOnceASecond") << 30'000 << 1100 << 300 << 0 << false << false;
    QTest::newRow("floodSameMillisecond") << 30'000 << 1 << 50 << 0 << false << false;
    QTest::newRow("burstsAndPauses") << 20'000 << 600'000 << 5 << 2 << false << false;
    QTest::newRow("stopsAndStarts") << 20'000 << 3000 << 3 << 30 << false << false;
    QTest::newRow("marksOnOff") << 20'000 << 1000 << 2 << 1 << false << false;
    QTest::newRow("oddValues") << 10'000 << 1000 << 20 << 1 << true << false;
    QTest::newRow("deviceOnceASecondUnloaded") << 30'000 << 1100 << 300 << 0 << false << true;
    QTest::newRow("floodSameMillisecondUnloaded") << 30'000 << 1 << 50 << 0 << false << true;
    QTest::newRow("burstsAndPausesUnloaded") << 20'000 << 600'000 << 5 << 2 << false << true;
    QTest::newRow("stopsAndStartsUnloaded") << 20'000 << 3000 << 3 << 30 << false << true;
    QTest::newRow("oddValuesUnloaded") << 10'000 << 1000 << 20 << 1 << true << true;
}

void tst_FieldSeries::shouldAgreeWithWhatWasWritten()
{
    QFETCH(int, writes);
    QFETCH(int, maxStepMs);
    QFETCH(int, distinctValues);
    QFETCH(int, endPerMille);
    QFETCH(bool, odd);
    QFETCH(bool, unloaded);
    const auto field = boardfields::levelField(boardfields::LevelQuantity::Humidity, 2);
    const boardfields::Band *band = boardfields::info(field).band;
    QRandomGenerator random(uint(writes + maxStepMs));
    FieldSeries series(field);
    Reference reference;
    qint64 time = 1'700'000'000'000;
    for (int i = 0; i < writes; ++i) {
        time += random.bounded(maxStepMs + 1);
        if (random.bounded(50) == 0)
            time -= random.bounded(5000); // the clock went back
        if (random.bounded(1000) < endPerMille) {
            series.end();
            reference.end();
        }
        // Around the band's edges, so both sides and the edges themselves occur.
        double value = 40 + 0.5 * random.bounded(distinctValues) + (distinctValues > 2 ? 0 : 10);
        if (odd && random.bounded(3) == 0)
            value = random.bounded(2) ? 0.25 + value : 1e8 / 3;
        QCOMPARE(series.write(time, value), !reference.holding ||
                                                reference.entries.back().value != value ||
                                                reference.entries.back().end);
        reference.write(time, value);
    }
    QCOMPARE(series.sampleCount(), qint64(reference.entries.size()));
    QCOMPARE(series.lastConfirmed(), reference.lastConfirmed);
    WrittenParts stored(reference);
    if (unloaded) {
        series.setSource(&stored);
        const std::size_t before = series.bytes();
        int blocks = 0;
        while (series.unloadOne())
            ++blocks;
        QVERIFY(blocks >= 2);
        QVERIFY(series.bytes() < before);
    }

    const qint64 first = reference.entries.front().time, last = reference.lastConfirmed;
    for (int probe = 0; probe < 2500; ++probe) {
        // Right at a sample (an end, a block's first) or the last confirmation, or anywhere.
        qint64 at = first - 10 + qint64(random.bounded(double(last - first + 20)));
        if (probe >= 2000)
            at = probe == 2000
                     ? last
                     : reference.entries[std::size_t(random.bounded(int(reference.entries.size())))]
                           .time;
        const auto got = series.valueAt(at);
        const auto want = reference.valueAt(at);
        QVERIFY2(bool(got) == bool(want), qPrintable(QString::number(at - first)));
        if (got)
            QCOMPARE(got->value, *want);
    }
    for (int probe = 0; probe < 300; ++probe) {
        qint64 from = first - 1000 + qint64(random.bounded(double(last - first + 2000)));
        qint64 to = first - 1000 + qint64(random.bounded(double(last - first + 2000)));
        if (probe % 10 == 0) // whole, beyond both ends
            from = first - 5000, to = last + 5000;
        const auto someSampleTime = [&] {
            return reference.entries[std::size_t(random.bounded(int(reference.entries.size())))]
                .time;
        };
        if (probe % 10 == 5) // ending right at a sample, maybe a block's first
            to = someSampleTime();
        if (probe % 10 == 3) // starting right at one
            from = someSampleTime();
        if (probe % 10 == 7) // that one instant alone
            from = to = someSampleTime();
        if (to < from)
            std::swap(from, to);
        const auto samples = samplesOf(series, from, to);
        const auto written = reference.samples(from, to);
        QVERIFY2(samples == written,
                 qPrintable(QStringLiteral("%1 samples from %2 to %3, %4 written")
                                .arg(samples.size())
                                .arg(from - first)
                                .arg(to - first)
                                .arg(written.size())));
        const BandTime got = series.bandTime(from, to);
        const BandTime want = reference.bandTime(from, to, band);
        QCOMPARE(got.heldMs, want.heldMs);
        QCOMPARE(got.inBandMs, want.inBandMs);

        if (to - from < 10 || probe % 5) // the slow reference: a fifth of the ranges
            continue;
        const int count = 1 + random.bounded(900);
        // As a chart does: drawn again until every block it needs is read back.
        std::vector<PlotColumn> columns;
        bool whole = false;
        for (int frames = 0; !whole && frames < 1000; ++frames)
            columns = series.plot(from, to, count, &whole);
        QVERIFY(whole);
        const auto exact = reference.plot(from, to, count);
        QCOMPARE(columns.size(), exact.size());
        for (int c = 0; c < count; ++c) {
            const QString where =
                QStringLiteral("column %1 of %2: got %3, exact %4")
                    .arg(c)
                    .arg(count)
                    .arg(describe(columns[std::size_t(c)]), describe(exact[std::size_t(c)]));
            // Everything held is drawn; nothing is drawn further than a column off.
            QVERIFY2(within(exact[std::size_t(c)], columns[std::size_t(c)]), qPrintable(where));
            QVERIFY2(within(columns[std::size_t(c)], hull(exact, c)), qPrintable(where));
        }
    }
    QCOMPARE(stored.loads > 0, unloaded);
}

void tst_FieldSeries::shouldDrawAWeekFromSummaries()
{
    // A week at one value a second, changing every second: the week's chart
    // reads summaries, and an hour's chart at its end still shows each step.
    const auto field = boardfields::levelField(boardfields::LevelQuantity::Temperature, 1);
    FieldSeries series(field);
    const qint64 start = 1'700'000'000'000;
    const qint64 week = 7 * 24 * 3600;
    for (qint64 s = 0; s < week; ++s)
        series.write(start + s * 1000, 20 + double(s % 100) / 10);
    QCOMPARE(series.sampleCount(), week);
    QVERIFY2(series.bytes() < 3u << 20, qPrintable(QString::number(series.bytes())));

    const auto weekColumns = series.plot(start, start + week * 1000, 800);
    for (const PlotColumn &column : weekColumns) {
        QVERIFY(column.known);
        QCOMPARE(column.low, 20.0f);
        QCOMPARE(column.high, 29.9f);
    }
    const qint64 hourStart = start + (week - 3600) * 1000;
    const auto hourColumns = series.plot(hourStart, hourStart + 3600 * 1000, 3600);
    for (int c = 0; c < 3600; ++c) {
        const float value = float(20 + double((week - 3600 + c) % 100) / 10);
        QCOMPARE(hourColumns[std::size_t(c)].low, value);
        QCOMPARE(hourColumns[std::size_t(c)].high, value);
    }
    const BandTime band = series.bandTime(start, start + week * 1000);
    QCOMPARE(band.heldMs, (week - 1) * 1000);
    qint64 inBandSeconds = 0; // 22.0 to 29.9
    for (qint64 s = 0; s < week - 1; ++s)
        inBandSeconds += s % 100 >= 20;
    QCOMPARE(band.inBandMs, inBandSeconds * 1000);
}

void tst_FieldSeries::shouldHoldTheNewestValueUntilItsEnd_data()
{
    QTest::addColumn<int>("samples"); // before the end
    QTest::newRow("endInTheSameBlock") << 100;
    QTest::newRow("endBeginsABlock") << FieldSeries::EntriesPerBlock;
}

// Read at the very time monitoring stopped, the last value is still held,
// wherever the end went.
void tst_FieldSeries::shouldHoldTheNewestValueUntilItsEnd()
{
    QFETCH(int, samples);
    FieldSeries series(boardfields::MainTemperature);
    const qint64 start = 1'700'000'000'000;
    for (int i = 0; i < samples; ++i)
        series.write(start + i * 1000, 20 + i % 2);
    const qint64 last = start + samples * 1000;
    series.confirm(last);
    series.end();
    QCOMPARE(series.sampleCount(), qint64(samples + 1));
    const auto held = series.valueAt(last);
    QVERIFY(held);
    QCOMPARE(held->value, 20.0 + (samples - 1) % 2);
    QVERIFY(!series.valueAt(last + 1));
}

void tst_FieldSeries::shouldDrawADamagedPartFromItsSummary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::newRow("a reading cut short") << QByteArray("\x00", 1) << 1;
    QTest::newRow("a double cut short") << QByteArray("\x01\x00\x00\x00", 4) << 1;
    QTest::newRow("a text longer than the part") << QByteArray("\x02\x7f"
                                                               "ab",
                                                               4)
                                                 << 1;
    QTest::newRow("a time cut short") << QByteArray("\xff\xff", 2) << 1;
    QTest::newRow("fewer entries than counted") << QByteArray("\x00\x02", 2) << 3;
}

// A part read back that does not hold what its summary counts is drawn from
// the summary, never read past its end, and not asked for again.
void tst_FieldSeries::shouldDrawADamagedPartFromItsSummary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    struct DamagedPart : PartSource {
        QByteArray bytes;
        int loads = 0;
        QByteArray load(const Request &) override
        {
            ++loads;
            return bytes;
        }
    } source;
    source.bytes = bytes;
    FieldSeries series(boardfields::MainTemperature);
    series.setSource(&source);
    PartSummary summary;
    summary.low = 20;
    summary.high = 30;
    summary.lastNumber = 25;
    summary.heldMs = 1000;
    series.addStoredPart(1, 1000, 2000, count, summary);

    const auto columns = series.plot(0, 4000, 400); // too narrow for the summary alone
    QVERIFY(columns[150].known);
    QCOMPARE(columns[150].low, 20.0f);
    QCOMPARE(columns[150].high, 30.0f);
    for (const PlotColumn &column : columns)
        QVERIFY(!column.known || (column.low >= 20 && column.high <= 30));
    QVERIFY(samplesOf(series, 0, 4000).empty());
    QVERIFY(!series.valueAt(1500));
    QVERIFY(samplesOf(series, 0, 4000).empty());
    QCOMPARE(source.loads, 1);
}

QTEST_GUILESS_MAIN(tst_FieldSeries)
#include "tst_FieldSeries.moc"

// The default alarm rules against the simulator's readings: its lines, as
// `vesk-sim` writes them at a given rate, go through the parser into an
// alarm tracker on scripted clocks, so a quarter of an hour takes a fraction
// of a second. Every raise is checked against the values the lines print,
// read apart from the parser: a band alarm needs its reading outside the
// band now and an episode outside it that began at least the delay ago.
#include "AlarmTracker.h"
#include "MemoryStatusBoard.h"
#include "ReportGenerator.h"
#include "ReportParser.h"

#include <QRegularExpression>
#include <QTest>

#include <map>
#include <vector>

namespace
{
using Drift = ReportGenerator::Drift;
constexpr qint64 Wall0 = 1'781'000'000'000;

struct Sample {
    qint64 at;
    double value;
};

// What a line prints, as a person reads it: "LEVEL2: temp:251 humi: 603"
// is 25.1 °C and 60.3 % on level 2; a heater's temperature belongs to the
// level named last.
class PrintedValues
{
public:
    void read(const QString &line, qint64 at)
    {
        static const QRegularExpression levelLine(
            QStringLiteral(R"(^LEVEL(\d): temp:\s*(\d+) humi:\s*(\d+))"));
        static const QRegularExpression heaterLine(QStringLiteral(R"(Get_Back_NTC_temp:\s*(\d+))"));
        using boardfields::LevelQuantity;
        if (const auto match = levelLine.match(line); match.hasMatch()) {
            m_level = match.captured(1).toInt();
            add(boardfields::levelField(LevelQuantity::Temperature, m_level), match.captured(2),
                at);
            add(boardfields::levelField(LevelQuantity::Humidity, m_level), match.captured(3), at);
        } else if (const auto heater = heaterLine.match(line); heater.hasMatch() && m_level > 0) {
            add(boardfields::levelField(LevelQuantity::HeaterTemperature, m_level),
                heater.captured(1), at);
        }
    }

    // Whether the field's printed values make an alarm due at `at`, by the
    // rule the user is told: outside the band now, and in an episode that
    // began with a value outside at least `delay` ago and was never back
    // inside for `clearHold` since (so a value that wobbles across an edge
    // stays one episode).
    bool justify(int field, boardfields::Band band, qint64 delay, qint64 clearHold, qint64 at) const
    {
        const auto found = m_samples.find(field);
        if (found == m_samples.end())
            return false;
        constexpr qint64 None = -1;
        qint64 began = None, inSince = None;
        bool outsideNow = false;
        for (const Sample &sample : found->second) {
            if (sample.at > at)
                break;
            if (inSince != None && sample.at - inSince >= clearHold)
                began = inSince = None; // the episode ended
            outsideNow = !band.contains(sample.value);
            if (outsideNow) {
                if (began == None)
                    began = sample.at;
                inSince = None;
            } else if (began != None && inSince == None) {
                inSince = sample.at;
            }
        }
        return outsideNow && began != None && at - began >= delay;
    }

private:
    void add(int field, const QString &tenths, qint64 at)
    {
        m_samples[field].push_back({at, tenths.toInt() / 10.0});
    }

    int m_level = 0;
    std::map<int, std::vector<Sample>> m_samples;
};

// Hands the parser's readings to the tracker at the time the line was sent.
class TrackerFeed : public ReadingListener, public ParseErrorSink
{
public:
    explicit TrackerFeed(AlarmTracker &tracker) : m_tracker(tracker) {}
    qint64 mono = 0;

    void beginWrites(qint64) override {}
    void readingWritten(boardfields::FieldId field, double value) override
    {
        m_tracker.reading(field, value, mono, Wall0 + mono);
    }
    void markWritten(boardfields::FieldId, bool) override {}
    void textWritten(boardfields::FieldId, QStringView) override {}
    void endWrites() override {}
    void showParseError(const ParseError &error) override { errors << error.text(); }

    QStringList errors;

private:
    AlarmTracker &m_tracker;
};
} // namespace

class tst_SimulatorAlarms : public QObject
{
    Q_OBJECT
private slots:
    void shouldRaiseOnlyWhatThePrintedValuesJustify_data();
    void shouldRaiseOnlyWhatThePrintedValuesJustify();
};

void tst_SimulatorAlarms::shouldRaiseOnlyWhatThePrintedValuesJustify_data()
{
    QTest::addColumn<Drift>("drift");
    QTest::addColumn<double>("linesPerSecond");
    QTest::addColumn<qint64>("delayMs");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("alarmsExpected");

    const double devicePace = double(ReportGenerator::CycleLength); // a report a second
    QTest::newRow("vesk-sim --rate 20, --alarm-after 10")
        << Drift::Healthy << 20.0 << qint64(10'000) << 15 << false;
    QTest::newRow("vesk-sim --rate 300, --alarm-after 10")
        << Drift::Healthy << 300.0 << qint64(10'000) << 15 << false;
    QTest::newRow("vesk-sim at the device's pace, default delay")
        << Drift::Healthy << devicePace << AlarmRules{}.delayMs << 60 << false;
    // The wide drift leaves the bands for long stretches: its raises show
    // that the check above can see an alarm at all.
    QTest::newRow("vesk-sim --rate 20 --drift, --alarm-after 10")
        << Drift::Wide << 20.0 << qint64(10'000) << 15 << true;
    QTest::newRow("vesk-sim --drift at the device's pace, default delay")
        << Drift::Wide << devicePace << AlarmRules{}.delayMs << 60 << true;
}

void tst_SimulatorAlarms::shouldRaiseOnlyWhatThePrintedValuesJustify()
{
    QFETCH(Drift, drift);
    QFETCH(double, linesPerSecond);
    QFETCH(qint64, delayMs);
    QFETCH(int, minutes);
    QFETCH(bool, alarmsExpected);

    AlarmRules rules; // the defaults, with the delay of --alarm-after
    rules.delayMs = delayMs;
    std::vector<AlarmEvent> raised;
    AlarmTracker tracker(rules, [&](const AlarmEvent &event) {
        if (event.state == AlarmEvent::State::Raised)
            raised.push_back(event);
    });
    TrackerFeed feed(tracker);
    MemoryStatusBoard board;
    QString lastLevel;
    ReportParser parser(board, lastLevel, feed, NumberFormat{});
    parser.setListener(&feed);
    PrintedValues printed;

    ReportGenerator generator(1, 0, drift);
    tracker.started(0, Wall0);
    const qint64 end = qint64(minutes) * 60'000;
    long sent = 0;
    while (feed.mono < end) {
        for (const std::string &raw : generator.nextCycle()) {
            feed.mono = qint64(double(sent++) * 1000 / linesPerSecond);
            const QString line = QString::fromStdString(raw).chopped(2); // without CR LF
            printed.read(line, feed.mono);
            parser.parseLine(line);
            tracker.reportLine(feed.mono, Wall0 + feed.mono);
        }
    }
    tracker.advance(end, Wall0 + end);

    QVERIFY2(feed.errors.isEmpty(), qPrintable(feed.errors.join(u'\n')));
    QStringList names;
    for (const AlarmEvent &event : raised) {
        const QString what =
            QStringLiteral("%1 raised at %2 s")
                .arg(QString::fromUtf16(boardfields::info(boardfields::FieldId(event.rule)).name))
                .arg((event.at - Wall0) / 1000.0);
        names << what;
        QVERIFY2(event.rule < boardfields::Count, qPrintable(what)); // the device never went quiet
        QVERIFY2(printed.justify(event.rule, rules.bands[std::size_t(event.rule)].band, delayMs,
                                 rules.clearMs, event.at - Wall0),
                 qPrintable(what));
    }
    QVERIFY2(!names.isEmpty() == alarmsExpected,
             qPrintable(names.isEmpty() ? QStringLiteral("no alarm") : names.join(u", ")));
}

QTEST_GUILESS_MAIN(tst_SimulatorAlarms)
#include "tst_SimulatorAlarms.moc"

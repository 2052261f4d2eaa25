// What a trends window shows: the stretch of time (followed, zoomed, dragged),
// the span it opens on, the panes and strips of each board row and where they
// go, the columns and time in band drawn
// for a range, the readout under the cursor, and a live chart that follows
// new data with one paint however often it is told.
#include "MemoryStatusBoard.h"
#include "ReportParser.h"
#include "TrendChart.h"
#include "TrendsWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

namespace
{
// Drives the trends code from device lines down to painted pixels, at times the tests choose. Text
// lines go through a real ReportParser into a ReadingHistory, and from there into a TrendFrame, a
// readout text or a TrendsWindow with its chart. The range arithmetic, the row layout and the band
// share are also tested on their own, without a window. Windows get their idea of "now" from a
// function passed in, so the expected ranges do not depend on the real clock. All times are in
// milliseconds.
constexpr qint64 H = 3600'000;
// The base for the made-up times. Tests add to it and subtract from it, so only the distances
// between times matter to the results.
constexpr qint64 T0 = 1'765'800'000'000;

// The parser has to be given an error sink, and this one drops what it is told. A mistyped line in
// a test therefore shows up only as a value missing from the history.
struct NoBoxes : ParseErrorSink {
    void showParseError(const ParseError &) override {}
};

// A device talking to the history at times the test chooses.
struct Device {
    MemoryStatusBoard board;
    QString lastLevel;
    NoBoxes noBoxes;
    ReadingHistory history;
    // Declared after the board, the level and the sink because members are initialised in the
    // order of their declaration, and the parser is built from those three.
    ReportParser parser{board, lastLevel, noBoxes, NumberFormat{}};
    // The parser reports to the history through this link; without it the lines would be parsed
    // and the history would stay empty.
    Device() { parser.setListener(&history); }
    // Delivers the lines as one report: everything parsed between beginWrites and endWrites is
    // stored under the single time given, as the parser itself is told no time.
    void say(qint64 time, const QStringList &lines)
    {
        history.beginWrites(time);
        for (const QString &line : lines)
            parser.parseLine(line);
        history.endWrites();
    }
};

QString names(const std::vector<boardfields::FieldId> &fields)
{
    QStringList list;
    for (auto field : fields)
        list << QString::fromUtf16(boardfields::info(field).name);
    return list.join(u',');
}

// Finds a board row by its title, so that tests do not depend on the order of the rows. A title
// that is not there gives -1, which is no valid row, so callers must pass one that exists.
int rowTitled(QStringView title)
{
    for (std::size_t row = 0; row < boardfields::rows().size(); ++row) {
        if (title == QStringView(boardfields::rows()[row].title))
            return int(row);
    }
    return -1;
}

// Counts the paint events of the widget it is installed on. Returning false from the filter lets
// each event go on to the widget, which is then painted as usual.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};
} // namespace

// Qt Test calls a method once for each row that its _data partner adds. The QFETCH names and types
// must match the columns declared there, or the row fails at run time.
class tst_TrendFrame : public QObject
{
    Q_OBJECT
private slots:
    void shouldShowTheRangeAsked_data();
    void shouldShowTheRangeAsked();
    void shouldOpenOnTheSpanThatHoldsAllThereIs_data();
    void shouldOpenOnTheSpanThatHoldsAllThereIs();
    void shouldLayOutEachRow_data();
    void shouldLayOutEachRow();
    void shouldLeaveNoEmptyBandAboveTheStrips_data();
    void shouldLeaveNoEmptyBandAboveTheStrips();
    void shouldDrawTheHistoryOfTheRange();
    void shouldShadeTheColumnsOfRaisedAlarms_data();
    void shouldShadeTheColumnsOfRaisedAlarms();
    void shouldTellTheShareInBand_data();
    void shouldTellTheShareInBand();
    void shouldReadOutTheValuesAtATime();
    void shouldFollowNewDataWithOnePaint();
    void shouldAnswerTheMouse();
};

void tst_TrendFrame::shouldShowTheRangeAsked_data()
{
    // Steps are separated by semicolons and carried out in order on one range. "span 0;zoom
    // 0.5@-0.5" first shows the last hour, then halves it around the time half an hour ago, giving
    // -0.75 to -0.25.
    QTest::addColumn<QString>("steps"); // span S, zoom F@T, pan D; times in hours from now
    QTest::addColumn<qint64>("first");  // the oldest data, hours before now
    QTest::addColumn<double>("fromHours");
    QTest::addColumn<double>("toHours");
    QTest::addColumn<bool>("following");

    QTest::newRow("hourFollows") << "span 0" << 100LL << -1.0 << 0.0 << true;
    QTest::newRow("dayFollows") << "span 1" << 100LL << -24.0 << 0.0 << true;
    QTest::newRow("weekFollows") << "span 2" << 100LL << -168.0 << 0.0 << true;
    QTest::newRow("allIsTheWholeHistory") << "span 3" << 30LL << -30.0 << 0.0 << true;
    // With the oldest data at now the whole history has no length, so the range falls back to ten
    // seconds, written here as a fraction of an hour.
    QTest::newRow("allOfAFreshStartIsTenSeconds") << "span 3" << 0LL << -10.0 / 3600 << 0.0 << true;
    QTest::newRow("zoomInAroundTheMiddle")
        << "span 0;zoom 0.5@-0.5" << 100LL << -0.75 << -0.25 << false;
    QTest::newRow("zoomAtNowKeepsFollowing")
        << "span 1;zoom 0.25@0" << 100LL << -6.0 << 0.0 << true;
    // Doubling -1..0 around -0.5 would give -1.5..0.5. The end may not pass now, so the range is
    // moved back with its two hours kept, to -2..0, and follows again.
    QTest::newRow("zoomOutPastNowFollows") << "span 0;zoom 2@-0.5" << 100LL << -2.0 << 0.0 << true;
    QTest::newRow("dragIntoThePast") << "span 0;pan -2" << 100LL << -3.0 << -2.0 << false;
    // The first drag leads to -3..-2 and the second would lead to 2..3. The range stops at now
    // with its length of one hour kept.
    QTest::newRow("dragBackPastNowFollows")
        << "span 0;pan -2;pan 5" << 100LL << -1.0 << 0.0 << true;
    // A factor of 0.0001 would leave 0.36 s of the hour. The length is held at ten seconds
    // instead, five on each side of the anchor.
    QTest::newRow("zoomStopsAtTenSeconds")
        << "span 0;zoom 0.0001@-0.5" << 100LL << -0.5 - 5.0 / 3600 << -0.5 + 5.0 / 3600 << false;
    QTest::newRow("spanAfterDragFollowsAgain")
        << "span 0;pan -5;span 1" << 100LL << -24.0 << 0.0 << true;
    // The oldest data is 30 hours old, yet the range reaches back to 40: a drag keeps the length
    // and may show time from before the history.
    QTest::newRow("allKeepsADraggedLength") << "span 3;pan -10" << 30LL << -40.0 << -10.0 << false;
}

void tst_TrendFrame::shouldShowTheRangeAsked()
{
    QFETCH(QString, steps);
    QFETCH(qint64, first);
    QFETCH(double, fromHours);
    QFETCH(double, toHours);
    QFETCH(bool, following);
    const qint64 now = T0 + 1000 * H;
    const qint64 oldest = now - first * H;
    // Turns hours relative to now into an absolute time. Rounding matters because fractions such
    // as 10.0 / 3600 are not exact in a double, and cutting them off could miss the expected
    // millisecond.
    const auto at = [&](double hours) { return now + qint64(std::llround(hours * H)); };
    TrendRange range;
    for (const QString &step : steps.split(u';')) {
        const QStringList parts = step.split(u' ');
        if (parts[0] == "span") {
            range.show(TrendRange::Span(parts[1].toInt()));
        } else if (parts[0] == "zoom") {
            const QStringList factorAt = parts[1].split(u'@');
            // zoom takes the absolute time of its anchor, whereas pan below takes a distance,
            // which is why now is subtracted again there.
            range.zoom(factorAt[0].toDouble(), at(factorAt[1].toDouble()), oldest, now);
        } else {
            range.pan(at(parts[1].toDouble()) - now, oldest, now);
        }
    }
    const TrendRange::Visible shown = range.visible(oldest, now);
    QCOMPARE(shown.from, at(fromHours));
    QCOMPARE(shown.to, at(toHours));
    QCOMPARE(range.isFollowing(), following);
    // A followed range moves on with the data; a fixed one stays.
    const TrendRange::Visible later = range.visible(oldest, now + H);
    QCOMPARE(later.to, following ? now + H : shown.to);
}

void tst_TrendFrame::shouldOpenOnTheSpanThatHoldsAllThereIs_data()
{
    QTest::addColumn<qint64>("knownMs"); // from the oldest data to now; -1: nothing yet
    QTest::addColumn<int>("span");
    QTest::addColumn<QString>("button"); // checked; empty: none

    constexpr qint64 M = 60'000;
    const int tenMinutes = int(TrendRange::Span::TenMinutes);
    QTest::newRow("nothingKnown") << -1LL << tenMinutes << "";
    QTest::newRow("aMinute") << M << tenMinutes << "";
    // The limit belongs to the shorter span: exactly ten minutes still fits, and one millisecond
    // more moves on to the hour.
    QTest::newRow("tenMinutesExactly") << 10 * M << tenMinutes << "";
    QTest::newRow("justOverTenMinutes") << 10 * M + 1 << int(TrendRange::Span::Hour) << "BtnHour";
    QTest::newRow("59Minutes") << 59 * M << int(TrendRange::Span::Hour) << "BtnHour";
    QTest::newRow("twoHours") << 2 * H << int(TrendRange::Span::Day) << "BtnDay";
    QTest::newRow("threeDays") << 72 * H << int(TrendRange::Span::Week) << "BtnWeek";
    QTest::newRow("tenDays") << 240 * H << int(TrendRange::Span::All) << "BtnAll";
}

void tst_TrendFrame::shouldOpenOnTheSpanThatHoldsAllThereIs()
{
    QFETCH(qint64, knownMs);
    QFETCH(int, span);
    QFETCH(QString, button);
    const qint64 now = T0 + 1000 * H;
    Device device;
    if (knownMs >= 0) {
        device.say(now - knownMs, {"LEVEL1: temp:250 humi: 600 Fan on"});
        device.say(now, {"LEVEL1: temp:251 humi: 600 Fan on"});
    }
    // The choice of span is checked by itself first, then through the window, which has to open on
    // it without being told.
    QCOMPARE(TrendRange::fitting(device.history.firstTime(), now), TrendRange::Span(span));

    TrendsWindow window(device.history, rowTitled(u"LEVEL1"), nullptr, [now] { return now; });
    const TrendRange::Visible shown = window.chart()->visibleRange();
    QCOMPARE(shown.to, now);
    // The whole history is in view, in the shortest span that holds it.
    if (knownMs >= 0)
        QVERIFY(shown.from <= device.history.firstTime());
    const qint64 lengths[] = {10 * 60'000, H, 24 * H, 168 * H};
    const qint64 shortestAbove = *std::find_if(std::begin(lengths), std::end(lengths),
                                               [&](qint64 l) { return l >= knownMs; });
    QCOMPARE(shown.to - shown.from, span == int(TrendRange::Span::All) ? knownMs : shortestAbove);
    QVERIFY(window.chart()->range().isFollowing());
    // Collects every checked button rather than looking at the expected one alone, so a second
    // button left checked fails too. For the ten-minute span no button may be checked.
    QStringList checked;
    for (QPushButton *b : window.findChildren<QPushButton *>()) {
        if (b->isChecked())
            checked << b->objectName();
    }
    QCOMPARE(checked, button.isEmpty() ? QStringList() : QStringList{button});
}

void tst_TrendFrame::shouldLayOutEachRow_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("panes"); // unit: fields [band]
    QTest::addColumn<QString>("strips");

    QTest::newRow("main") << "MAIN" << QStringList{"\u00B0C: LblMainTemp"} << "";
    QTest::newRow("evm") << "EVM" << QStringList{"\u00B0C: LblEvmTemp", "%: LblEvmHumidity"} << "";
    // Fields of the same unit share a pane, so the level's two temperatures are drawn together and
    // humidity gets a pane of its own. On/off fields become strips. The band is half open: 22
    // belongs to it, 30 does not.
    QTest::newRow("level") << "LEVEL3"
                           << QStringList{"\u00B0C: LblTemp3,LblBackTemp3 [22,30)",
                                          "%: LblHumidity3 [50,75)"}
                           << "LblFan3,LblBackHeat3";
    // A row with no measured quantity has no panes at all, only strips. The placement test below
    // relies on such rows.
    QTest::newRow("allLevels") << "ALL LEVELS" << QStringList{} << "LblAllFan";
    QTest::newRow("harvesting") << "HARVESTING" << QStringList{} << "LblHarvesting";
}

void tst_TrendFrame::shouldLayOutEachRow()
{
    QFETCH(QString, row);
    QFETCH(QStringList, panes);
    QFETCH(QString, strips);
    // The layout needs no history: the row alone decides the panes, lines, bands and strips.
    const TrendFrame frame = trends::layout(rowTitled(row));
    QStringList gotPanes;
    for (const TrendPane &pane : frame.panes) {
        std::vector<boardfields::FieldId> fields;
        for (const TrendLine &line : pane.lines)
            fields.push_back(line.field);
        gotPanes << pane.unit + ": " + names(fields) +
                        (pane.band
                             ? QStringLiteral(" [%1,%2)").arg(pane.band->low).arg(pane.band->high)
                             : QString());
    }
    QCOMPARE(gotPanes, panes);
    std::vector<boardfields::FieldId> stripFields;
    for (const TrendStrip &strip : frame.strips)
        stripFields.push_back(strip.field);
    QCOMPARE(names(stripFields), strips);
}

void tst_TrendFrame::shouldLeaveNoEmptyBandAboveTheStrips_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("extraHeight"); // the window made taller than it opens

    // Two rows with strips only and one with panes as well, each at the opening height and 200
    // pixels taller, since spare height is where an empty band would appear.
    for (const char *row : {"ALL LEVELS", "HARVESTING", "LEVEL3"}) {
        QTest::addRow("%s", row) << row << 0;
        QTest::addRow("%sTaller", row) << row << 200;
    }
}

// Strips alone start right under the top margin; under panes they follow the
// last pane. Either way they end at the plot's bottom, the time axis under them.
void tst_TrendFrame::shouldLeaveNoEmptyBandAboveTheStrips()
{
    QFETCH(QString, row);
    QFETCH(int, extraHeight);
    Device device;
    const qint64 now = T0 + H;
    // One report a minute for an hour, with values that keep changing: the level's fan every
    // minute, the common fan off every third and the harvest stopped every fourth. The strips thus
    // have something to draw across the range.
    for (qint64 s = 0; s <= 3600; s += 60) {
        device.say(T0 + s * 1000, {s % 120 ? "LEVEL3: temp:230 humi: 600 Fan on"
                                           : "LEVEL3: temp:231 humi: 600 Fan off",
                                   s % 180 ? " All Fan on" : " All Fan off",
                                   s % 240 ? " Harvest begain" : " Harvest stop"});
    }
    TrendsWindow window(device.history, rowTitled(row), nullptr, [now] { return now; });
    window.resize(window.width(), window.height() + extraHeight);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart *chart = window.chart();
    const QImage picture = chart->grab().toImage();
    const QRect plot = chart->plotArea();
    const TrendFrame &frame = chart->lastFrame();
    QVERIFY(!frame.strips.empty());
    const trends::Placement placement = trends::place(frame, plot);
    QCOMPARE(placement.strips.size(), frame.strips.size());
    // QRect::bottom() is the last row inside the rectangle, so one is added to reach the first row
    // below the last pane, and then the gap between panes.
    const int expectedTop =
        frame.panes.empty() ? plot.top() : placement.panes.back().bottom() + 1 + trends::PaneGap;
    QCOMPARE(placement.strips.front().top(), expectedTop);
    QVERIFY2(plot.bottom() - placement.strips.back().bottom() <= 2 + int(frame.panes.size()),
             qPrintable(QStringLiteral("strips end at %1, the plot at %2")
                            .arg(placement.strips.back().bottom())
                            .arg(plot.bottom())));
    // The checks that follow hold only for strips alone; with panes, the first painted row belongs
    // to a pane.
    if (!frame.panes.empty())
        return;
    // As painted: the first row with anything on it in the plot is its top.
    int firstPainted = -1;
    // Goes down row by row and stops at the first pixel that is not white. The search keeps to the
    // plot's width, so labels to its left or right do not count.
    for (int y = 0; y < picture.height() && firstPainted < 0; ++y) {
        for (int x = plot.left(); x <= plot.right(); ++x) {
            if (picture.pixelColor(x, y) != Qt::white) {
                firstPainted = y;
                break;
            }
        }
    }
    QCOMPARE(firstPainted, plot.top());
    // And the chart is no taller than strips and axis, however tall the window.
    QCOMPARE(chart->height(), chart->sizeHint().height());
}

void tst_TrendFrame::shouldDrawTheHistoryOfTheRange()
{
    Device device;
    // An hour at 23 degrees, an hour at 35 with the fan on, then nothing.
    for (qint64 s = 0; s < 2 * 3600; s += 10)
        device.say(T0 + s * 1000, {s < 3600 ? "LEVEL2: temp:230 humi: 600 Fan off"
                                            : "LEVEL2: temp:350 humi: 600 Fan on"});
    const int row = rowTitled(u"LEVEL2");
    // Four hours in 400 columns makes 36 s a column. Column 100 is at T0, column 200 at the change
    // to 35 degrees, and the data ends just before column 300.
    const TrendFrame frame = TrendFrame::build(device.history, row, T0 - H, T0 + 3 * H, 400);
    const TrendLine &temperature = frame.panes[0].lines[0];
    QCOMPARE(names({temperature.field}), "LblTemp2");
    QCOMPARE(temperature.columns.size(), 400u);
    // Each column is what the series itself gives for it.
    const auto expected = device.history.series(temperature.field).plot(T0 - H, T0 + 3 * H, 400);
    for (std::size_t c = 0; c < 400; ++c) {
        QCOMPARE(temperature.columns[c].known, expected[c].known);
        QCOMPARE(temperature.columns[c].low, expected[c].low);
        QCOMPARE(temperature.columns[c].high, expected[c].high);
    }
    // Nothing before the history or after its last confirmation.
    QVERIFY(!temperature.columns[50].known);
    // The high of a 23-degree column and the low of a 35-degree one are checked, so a column that
    // mixed in the other hour's value would fail.
    QCOMPARE(temperature.columns[150].high, 23.0f);
    QCOMPARE(temperature.columns[250].low, 35.0f);
    QVERIFY(!temperature.columns[350].known);
    // The pane spans the data and its band.
    QVERIFY(frame.panes[0].low < 22 && frame.panes[0].high > 35);
    // The fan's strip: off, then on.
    QCOMPARE(frame.strips[0].columns[150].high, 0.0f);
    QCOMPARE(frame.strips[0].columns[250].low, 1.0f);
    // In band for the first of the two hours.
    QCOMPARE(temperature.band.heldMs, 2 * H - 10'000);
    QCOMPARE(temperature.band.inBandMs, H);
    // Humidity stays at 60 %, inside its band of 50 to 75, so its time in band equals the whole
    // time held.
    QCOMPARE(frame.panes[1].lines[0].band.inBandMs, 2 * H - 10'000);
}

using Columns = QList<QPair<int, int>>;

void tst_TrendFrame::shouldShadeTheColumnsOfRaisedAlarms_data()
{
    // 400 columns over four hours from T0 - H: 36 s a column.
    QTest::addColumn<QList<qint64>>("raisedCleared"); // pairs; -1 for still raised
    QTest::addColumn<Columns>("shaded");
    // Both ends are inclusive column numbers. T0 lies one hour into the range, 3600 s / 36 s =
    // 100, and the clearing an hour later falls in column 200, which is shaded as well.
    QTest::newRow("within the range") << QList<qint64>{T0, T0 + H} << Columns{{100, 200}};
    QTest::newRow("begun before it") << QList<qint64>{T0 - 2 * H, T0} << Columns{{0, 100}};
    // An alarm that has not been cleared is shaded up to the last column, 399.
    QTest::newRow("still raised") << QList<qint64>{T0 + H, -1} << Columns{{200, 399}};
    QTest::newRow("ended before it") << QList<qint64>{T0 - 3 * H, T0 - 2 * H} << Columns{};
    QTest::newRow("begun after it") << QList<qint64>{T0 + 3 * H, -1} << Columns{};
    // Raised and cleared within the same 36 s, it still gets one column, so a short alarm does not
    // vanish from the chart.
    QTest::newRow("shorter than a column")
        << QList<qint64>{T0 + 1000, T0 + 2000} << Columns{{100, 100}};
    // The clearing at T0 + 36 s falls in column 101, and the one 72 s after the second raise falls
    // in column 202. The two stretches stay separate.
    QTest::newRow("two episodes") << QList<qint64>{T0, T0 + 36'000, T0 + H, T0 + H + 72'000}
                                  << Columns{{100, 101}, {200, 202}};
}

void tst_TrendFrame::shouldShadeTheColumnsOfRaisedAlarms()
{
    QFETCH(QList<qint64>, raisedCleared);
    QFETCH(Columns, shaded);
    Device device;
    const auto temp2 = boardfields::levelField(boardfields::LevelQuantity::Temperature, 2);
    // Takes the list two by two and writes straight to the alarm history; no readings are needed.
    // A second value of -1 skips the clearing, which leaves that alarm raised.
    for (qsizetype i = 0; i < raisedCleared.size(); i += 2) {
        device.history.alarms().raised(temp2, raisedCleared[i]);
        if (raisedCleared[i + 1] >= 0)
            device.history.alarms().cleared(temp2, raisedCleared[i + 1]);
    }
    const TrendFrame frame =
        TrendFrame::build(device.history, rowTitled(u"LEVEL2"), T0 - H, T0 + 3 * H, 400);
    Columns got;
    for (const TrendLine::Columns &alarm : frame.panes[0].lines[0].alarms)
        got << qMakePair(alarm.first, alarm.last);
    QCOMPARE(got, shaded);
    // The alarm was raised on the level's temperature only, so the other line of that same pane
    // must stay unshaded.
    QVERIFY(frame.panes[0].lines[1].alarms.empty()); // the humidity's own
}

void tst_TrendFrame::shouldTellTheShareInBand_data()
{
    QTest::addColumn<qint64>("held");
    QTest::addColumn<qint64>("inBand");
    QTest::addColumn<QString>("text");

    QTest::newRow("half") << 7200LL << 3600LL << "in band 50 %";
    QTest::newRow("all") << 100LL << 100LL << "in band 100 %";
    QTest::newRow("none") << 100LL << 0LL << "in band 0 %";
    // 99.7 % is shown as 99, not rounded up, so 100 % is kept for values that were in band all the
    // time.
    QTest::newRow("almostAllIsNotAll") << 100'000LL << 99'700LL << "in band 99 %";
    // 0.3 % is shown as 1, so 0 % is kept for values that were never in band.
    QTest::newRow("aMomentIsNotNone") << 100'000LL << 300LL << "in band 1 %";
    // With no time held there is no share to tell, and the text is empty instead of a percentage.
    QTest::newRow("nothingHeld") << 0LL << 0LL << "";
}

void tst_TrendFrame::shouldTellTheShareInBand()
{
    QFETCH(qint64, held);
    QFETCH(qint64, inBand);
    QFETCH(QString, text);
    QCOMPARE(trends::bandShareText(BandTime{held, inBand}), text);
}

void tst_TrendFrame::shouldReadOutTheValuesAtATime()
{
    Device device;
    // The level's heater is reported in lines of its own after the LEVEL line. No line gives its
    // temperature, so the readout below must show a dash for it.
    const QString heater[] = {"        Back_Heat_Off", "        Back_Heat_Time:<b>01:02</b>"};
    device.say(T0, {"LEVEL4: temp:235 humi: 615 Fan on", heater[0], heater[1]});
    device.say(T0 + 60'000, {"LEVEL4: temp:240 humi: 615 Fan on", heater[0], heater[1]});
    const int row = rowTitled(u"LEVEL4");
    // Half-way between two reports the earlier value still holds: temp:235 is 23.5 degrees,
    // written with the decimal separator passed in.
    const QString text = trends::readout(device.history, row, T0 + 30'000, u',');
    QVERIFY2(text.contains(u"Temperature 23,5 \u00B0C   Humidity 61,5 %   Heater temperature -   "
                           u"Fan ON   Heater OFF   Heater last run <b>01:02</b>"),
             qPrintable(text));
    // The second report counts from its own millisecond on. The space after 24 makes sure that a
    // whole number is shown without a decimal.
    QVERIFY(trends::readout(device.history, row, T0 + 60'000, u'.').contains(u"Temperature 24 "));
    // Past its last confirmation a value is not known.
    QVERIFY(trends::readout(device.history, row, T0 + 60'001, u'.').contains(u"Temperature -"));
    // Before the first report nothing is known either, so the first value must not be stretched
    // backwards.
    QVERIFY(trends::readout(device.history, row, T0 - 1, u'.').contains(u"Temperature -"));
}

void tst_TrendFrame::shouldFollowNewDataWithOnePaint()
{
    Device device;
    qint64 now = T0;
    device.say(now, {"LEVEL1: temp:250 humi: 600 Fan on"});
    // The clock is captured by reference: moving now on in the test also moves it for the window.
    TrendsWindow window(device.history, rowTitled(u"LEVEL1"), nullptr, [&now] { return now; });
    PaintCounter counter;
    window.chart()->installEventFilter(&counter);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(window.chart()->lastFrame().to, T0);

    counter.paints = 0;
    // No event is processed inside this loop, so the repaints asked for pile up and Qt merges them
    // into one paint once QTRY_COMPARE runs the event loop.
    for (int i = 1; i <= 50; ++i) { // deliveries faster than frames
        now = T0 + i * 1000;
        device.say(now, {QStringLiteral("LEVEL1: temp:%1 humi: 600 Fan on").arg(250 + i)});
        window.historyChanged();
    }
    QTRY_COMPARE(counter.paints, 1);
    // QTRY_COMPARE returns as soon as the count is 1. The extra wait gives a late second paint the
    // chance to show up.
    QTest::qWait(50);
    QCOMPARE(counter.paints, 1);
    const TrendFrame &frame = window.chart()->lastFrame();
    QCOMPARE(frame.to, now);
    // The last delivery is temp:300, so the one paint shows the newest data and not that of the
    // first request.
    QCOMPARE(frame.panes[0].lines[0].columns.back().high, 30.0f);

    // Dragged into the past, it no longer moves with the data.
    window.chart()->range().pan(-H / 2, T0, now);
    window.chart()->repaint();
    const qint64 fixedTo = window.chart()->lastFrame().to;
    counter.paints = 0;
    now += 5000;
    device.say(now, {"LEVEL1: temp:310 humi: 600 Fan on"});
    window.historyChanged();
    QTest::qWait(50);
    // A range fixed in the past ends before the new reading, so telling the chart about it must
    // cause no paint.
    QCOMPARE(counter.paints, 0);
    QCOMPARE(window.chart()->visibleRange().to, fixedTo);
}

// The wheel zooms around the pointer, a drag to the right goes back in time,
// and the readout tells the values under the pointer.
void tst_TrendFrame::shouldAnswerTheMouse()
{
    Device device;
    // One report a minute with a tenth of a degree more each time: 20.0 at the start, 23.0 after
    // 30 minutes, 26.0 at the end. The value in the readout thus tells which minute was hit.
    for (qint64 s = 0; s <= 3600; s += 60)
        device.say(T0 + s * 1000,
                   {QStringLiteral("LEVEL1: temp:%1 humi: 600 Fan on").arg(200 + s / 60)});
    const qint64 now = T0 + 3600'000;
    TrendsWindow window(device.history, rowTitled(u"LEVEL1"), nullptr, [now] { return now; });
    TrendChart *chart = window.chart();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect plot = chart->plotArea();
    // Reads the visible range anew on each call, so after a zoom it gives the new place of the
    // same time. The check of the anchor further down depends on this.
    const auto xOf = [&](qint64 time) {
        const TrendRange::Visible shown = chart->visibleRange();
        return plot.left() +
               int(double(time - shown.from) / double(shown.to - shown.from) * plot.width());
    };

    // The pointer half-way: the readout tells that minute's reading; off the
    // plot or out of the chart, the hint again.
    auto *readout = window.findChild<QLabel *>("LblReadout");
    const QString hint = readout->text();
    QVERIFY(hint.contains(u"Wheel"));
    // Aims at the middle of the minute, 30 s after the report, so that rounding to whole pixels
    // does not lead to a neighbouring report.
    const QPoint middle(xOf(T0 + 1800'000 + 30'000), plot.center().y());
    QTest::mouseMove(chart, middle);
    QTRY_VERIFY2(readout->text().contains(u"Temperature 23 "), qPrintable(readout->text()));
    QTest::mouseMove(chart, QPoint(middle.x(), plot.bottom() + 5)); // on the time axis
    QTRY_COMPARE(readout->text(), hint);
    QTest::mouseMove(chart, middle);
    QTRY_VERIFY(readout->text() != hint);
    QEvent leave(QEvent::Leave);
    // sendEvent returns only when the chart has handled the event, so the text can be compared at
    // once, without the retries used for the mouse moves.
    QApplication::sendEvent(chart, &leave);
    QCOMPARE(readout->text(), hint);

    // One notch in: 0.8 of the length, the time under the pointer stays put.
    const qint64 anchor = T0 + 1800'000 + 30'000;
    // An angle delta of 120 is one wheel notch in Qt. The event needs the position both in the
    // chart and on the screen.
    QWheelEvent wheel(middle, chart->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &wheel);
    const TrendRange::Visible zoomed = chart->visibleRange();
    // The hour of 3600 s times 0.8 is 2880 s; up to a second is allowed for rounding. The anchor
    // lies in the middle, so the new end is before now and the range stops following.
    QVERIFY(qAbs((zoomed.to - zoomed.from) - 2880'000) < 1000);
    QVERIFY(qAbs(xOf(anchor) - middle.x()) <= 1);
    QVERIFY(!chart->range().isFollowing());
    QVERIFY(!window.findChild<QPushButton *>("BtnHour")->isChecked());

    // Dragging 100 pixels to the right shows what came 100 pixels earlier.
    const double msPerPixel = double(zoomed.to - zoomed.from) / plot.width();
    QTest::mousePress(chart, Qt::LeftButton, Qt::NoModifier, middle);
    // Both moves are measured from the point of the press, the second being 100 pixels from it and
    // not 50 more than 100. A chart that added up each distance from the press would shift by 150.
    QTest::mouseMove(chart, middle + QPoint(50, 0));
    QTest::mouseMove(chart, middle + QPoint(100, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, Qt::NoModifier, middle + QPoint(100, 0));
    const TrendRange::Visible dragged = chart->visibleRange();
    // Dragging right makes the start earlier by 100 pixels' worth of time, with two pixels allowed
    // for rounding. The length must not change at all.
    QVERIFY(qAbs(double(zoomed.from - dragged.from) - 100 * msPerPixel) < 2 * msPerPixel);
    QCOMPARE(dragged.to - dragged.from, zoomed.to - zoomed.from);

    // A span button follows "now" again.
    window.findChild<QPushButton *>("BtnDay")->click();
    QVERIFY(chart->range().isFollowing());
    QCOMPARE(chart->visibleRange().to, now);
    // The full 24 hours are shown although the history holds only one: a span button sets the
    // length regardless of the data there is.
    QCOMPARE(chart->visibleRange().from, now - 24 * H);
}

QTEST_MAIN(tst_TrendFrame)
#include "tst_TrendFrame.moc"

// The board's history as the user meets it: a double-click on a row, a
// right-click menu or Ctrl+T opens its trends (non-modal, one window per
// row), the trends follow the device through a real pseudo-terminal and save
// their picture and readings, and --log writes each change as a CSV row,
// telling a failure once while the board goes on following the device.
#include "BoardHistoryLinks.h"
#include "FrmVeskMonitor.h"
#include "HistoryCsv.h"
#include "ListeningMonitor.h"
#include "ModalBoxCloser.h"
#include "PtyDevice.h"
#include "TComPort.h"
#include "TrendChart.h"
#include "TrendsWindow.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// Looks the label up by object name and reads it at once, so the name has to be that of an
// existing QLabel in the window; findChild gives null for any other.
QString boardText(const TFormVeskMonitor &window, const char *name)
{
    return window.findChild<QLabel *>(name)->text();
}

// Both are in milliseconds: one hour, and a fixed moment since the epoch, as fromMSecsSinceEpoch
// takes it further down. A fixed start keeps the recorded samples the same on every run.
constexpr qint64 H = 3600'000;
constexpr qint64 T0 = 1'765'800'000'000;

// Finds a row's index by its exact title, -1 when no row bears it. Callers use the result as an
// index straight away, so the titles given here must match the table letter for letter.
int rowTitled(QStringView title)
{
    for (std::size_t row = 0; row < boardfields::rows().size(); ++row) {
        if (title == QStringView(boardfields::rows()[row].title))
            return int(row);
    }
    return -1;
}

// Two hours of LEVEL3 and the fans of all levels, a minute apart, ending at
// T0 + 2 h; LEVEL3's temperature is 19.9 only in the first hour, 31.7 only
// in the second.
void recordTwoHours(ReadingHistory &history)
{
    using boardfields::LevelQuantity;
    // Both ends count, which makes 121 samples: the first falls at T0 and the last exactly at T0 +
    // 2 h, the moment the tests below use as their present.
    for (int minute = 0; minute <= 120; ++minute) {
        // The time is given once here and holds for the fields written until endWrites, so the six
        // values of a minute share one time.
        history.beginWrites(T0 + minute * 60'000LL);
        // The ordinary values run from 23 to 27, so 19.9 and 31.7 can each come from one sample
        // alone, minute 30 and minute 90. Finding or missing one of them in a saved file tells
        // which hour was written.
        const double temperature = minute == 30 ? 19.9 : minute == 90 ? 31.7 : 23 + minute % 5;
        history.readingWritten(boardfields::levelField(LevelQuantity::Temperature, 3), temperature);
        history.readingWritten(boardfields::levelField(LevelQuantity::Humidity, 3),
                               60 + minute % 3);
        history.markWritten(boardfields::levelField(LevelQuantity::Fan, 3), minute % 4 < 2);
        // Every tenth minute, minute 0 included, the text starts with an equals sign and holds a
        // comma, so the saved readings also cover a text that CSV cannot take as plainly as a
        // time.
        history.textWritten(boardfields::levelField(LevelQuantity::HeaterLastRun, 3),
                            minute % 10 ? u"00:12" : u"=1,2");
        // Another row's field, recorded so that a file saved for LEVEL3 has something it must
        // leave out.
        history.readingWritten(boardfields::levelField(LevelQuantity::Temperature, 2), minute);
        history.markWritten(boardfields::AllLevelsFan, minute % 6 < 3);
        history.endWrites();
    }
}

QStringList actionTexts(const QMenu *menu)
{
    // Flattens a menu to a list of texts that one comparison can check for wording, order and the
    // place of the separator, which stands as a hyphen.
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Builds the expected menu entries in the order of the board's table, leaving out the row with the
// given index. With -1 no index matches, so every row is listed, as the Ctrl+T menu needs.
QStringList rowItems(int except)
{
    QStringList items;
    for (int row = 0; row < int(boardfields::rows().size()); ++row) {
        if (row != except)
            items << QStringLiteral("History of ") +
                         QString::fromUtf16(boardfields::rows()[std::size_t(row)].title);
    }
    return items;
}

// Hidden files are listed too, so a temporary file left behind by a save would show up. Folders
// are not, which lets a test put a folder in the way and still expect an empty list.
QStringList filesIn(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

// Each test builds its own window or history, so none leans on what another has recorded. A slot
// ending in _data supplies the rows for the slot of the same name, and its column names must match
// the QFETCH names there.
class tst_BoardHistory : public QObject
{
    Q_OBJECT
private slots:
    void shouldOpenARowsHistoryOnDoubleClick_data();
    void shouldOpenARowsHistoryOnDoubleClick();
    void shouldOfferTheRowsOnRightClick_data();
    void shouldOfferTheRowsOnRightClick();
    void shouldListEveryRowOnCtrlT_data();
    void shouldListEveryRowOnCtrlT();
    void shouldSaveTheShownReadings_data();
    void shouldSaveTheShownReadings();
    void shouldSaveThePicture();
    void shouldTellAFailedSaveAndLeaveNoFile_data();
    void shouldTellAFailedSaveAndLeaveNoFile();
    void shouldFollowTheDeviceInTheTrends();
    void shouldLogEachChangeAsACsvRow();
    void shouldTellAReadingLogFailureOnceAndKeepFollowing_data();
    void shouldTellAReadingLogFailureOnceAndKeepFollowing();
};

void tst_BoardHistory::shouldOpenARowsHistoryOnDoubleClick_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("title"); // empty: no history behind it

    QTest::newRow("mainTitle") << "Label6"
                               << "MAIN history";
    QTest::newRow("mainValue") << "LblMainTemp"
                               << "MAIN history";
    QTest::newRow("evmHumidity") << "LblEvmHumidity"
                                 << "EVM history";
    QTest::newRow("levelTitle") << "Label3"
                                << "LEVEL3 history";
    QTest::newRow("levelLastRun") << "LblBackHeatTime5"
                                  << "LEVEL5 history";
    QTest::newRow("levelFan") << "LblFan1"
                              << "LEVEL1 history";
    QTest::newRow("allLevels") << "LblAllFan"
                               << "ALL LEVELS history";
    QTest::newRow("harvesting") << "Label9"
                                << "HARVESTING history";
    QTest::newRow("columnHeader") << "Label11"
                                  << "";
    QTest::newRow("note") << "Label16"
                          << "";
}

void tst_BoardHistory::shouldOpenARowsHistoryOnDoubleClick()
{
    QFETCH(QString, component);
    QFETCH(QString, title);
    TFormVeskMonitor window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QWidget *>(component);
    QVERIFY(label);
    // The hint appears only on labels that belong to a row; a column header or a note must not
    // promise a history it cannot open.
    QCOMPARE(label->toolTip(),
             title.isEmpty() ? QString()
                             : QStringLiteral("Double-click or right-click to see the history of "
                                              "this row. Ctrl+T lists every row."));

    QTest::mouseDClick(label, Qt::LeftButton);
    QTest::mouseDClick(label, Qt::LeftButton); // again: the same window, raised
    // The search covers the main window's children, so a second double-click that made a new
    // window instead of reusing the first would give two here.
    const auto opened = window.findChildren<TrendsWindow *>();
    if (title.isEmpty()) {
        QVERIFY(opened.isEmpty());
        return;
    }
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.front()->windowTitle(), title);
    QVERIFY(opened.front()->isVisible());
    // Being a child of the main window would otherwise leave it embedded in the board; it must be
    // a window of its own and still have the main window as its owner.
    QVERIFY(opened.front()->isWindow());
    // Not modal: the main window still answers.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(window.findChild<QPushButton *>("ButtonStartStop")->isEnabled());
    // It goes with the main window.
    QPointer<TrendsWindow> trends = opened.front();
    window.close();
    QVERIFY(!trends || !trends->isVisible());
}

void tst_BoardHistory::shouldOfferTheRowsOnRightClick_data()
{
    QTest::addColumn<QString>("component");
    QTest::addColumn<QString>("row"); // empty: no menu
    QTest::addColumn<int>("downs");   // Down presses before Enter
    QTest::addColumn<QString>("opened");

    QTest::newRow("levelTitle") << "Label3"
                                << "LEVEL3" << 0 << "LEVEL3 history";
    QTest::newRow("levelFan") << "LblFan1"
                              << "LEVEL1" << 0 << "LEVEL1 history";
    QTest::newRow("allLevels") << "LblAllFan"
                               << "ALL LEVELS" << 0 << "ALL LEVELS history";
    // Past the separator: the first of the other rows, then the next.
    QTest::newRow("otherRow") << "LblTemp3"
                              << "LEVEL3" << 1 << "MAIN history";
    // The menu reads HARVESTING, separator, MAIN, EVM and so on. The first entry starts out active
    // and Down skips the separator, so two presses end on EVM.
    QTest::newRow("anotherRow") << "Label9"
                                << "HARVESTING" << 2 << "EVM history";
    QTest::newRow("columnHeader") << "Label11"
                                  << "" << 0 << "";
}

void tst_BoardHistory::shouldOfferTheRowsOnRightClick()
{
    QFETCH(QString, component);
    QFETCH(QString, row);
    QFETCH(int, downs);
    QFETCH(QString, opened);
    TFormVeskMonitor window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = window.findChild<QWidget *>(component);
    QVERIFY(label);
    // What the window system makes of a right-click (a QTest click makes none).
    const QPoint at = label->rect().center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
    // The event is handled before sendEvent returns, and the menu is looked up right after. The
    // handler therefore has to show the menu without waiting for it to close, or the key presses
    // below would never be reached.
    QApplication::sendEvent(label, &rightClick);
    auto *menu = window.findChild<QMenu *>("HistoryMenu");
    if (row.isEmpty()) {
        QVERIFY(!menu);
        return;
    }
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    // The clicked row comes first, then the separator, then the remaining rows in board order
    // without the clicked one, so no row is offered twice.
    QCOMPARE(actionTexts(menu), (QStringList{"History of " + row, "-"} + rowItems(rowTitled(row))));
    // Spaces are dropped from the object name: ALL LEVELS gives ActHistoryALLLEVELS. Whoever looks
    // an action up by name depends on this form.
    QCOMPARE(menu->actions().front()->objectName(), "ActHistory" + QString(row).remove(u' '));
    // The first entry is active from the start, so Enter alone opens the clicked row's history.
    // The downs column counts from this entry.
    QCOMPARE(menu->activeAction(), menu->actions().front());

    for (int i = 0; i < downs; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    const auto trends = window.findChildren<TrendsWindow *>();
    QCOMPARE(trends.size(), 1);
    QCOMPARE(trends.front()->windowTitle(), opened);
    QVERIFY(trends.front()->isVisible());
    // The menu may be deleted only once control is back in the event loop, so this waits for it
    // instead of looking once.
    QTRY_VERIFY(!window.findChild<QMenu *>("HistoryMenu")); // gone once closed
}

void tst_BoardHistory::shouldListEveryRowOnCtrlT_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("downs");
    QTest::addColumn<QString>("opened");

    QTest::newRow("startButton") << "ButtonStartStop" << 0 << 0 << "MAIN history";
    QTest::newRow("startButtonThirdRow") << "ButtonStartStop" << 0 << 2 << "LEVEL1 history";
    QTest::newRow("console") << "MemConsole" << 1 << 4 << "LEVEL3 history";
    // Nothing is set apart in this menu, so the number of Down presses equals the row's index: 0
    // is MAIN, 2 is LEVEL1, 4 is LEVEL3, and 8 presses reach the last row.
    QTest::newRow("consoleLastRow") << "MemConsole" << 1 << 8 << "HARVESTING history";
}

void tst_BoardHistory::shouldListEveryRowOnCtrlT()
{
    QFETCH(QString, focus);
    QFETCH(int, page);
    QFETCH(int, downs);
    QFETCH(QString, opened);
    TFormVeskMonitor window;
    window.show();
    // Waits for the window to be active, not just exposed, because a widget gets the keyboard
    // focus only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The page has to be turned before setFocus, since a widget on a hidden page cannot hold the
    // focus and the wait below would run out.
    window.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(page);
    auto *target = window.findChild<QWidget *>(focus);
    target->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(target->hasFocus());

    // The key goes to the widget that has the focus, which shows that the shortcut works from
    // there and is not swallowed by it.
    QTest::keyClick(target, Qt::Key_T, Qt::ControlModifier);
    auto *menu = window.findChild<QMenu *>("HistoryMenu");
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(actionTexts(menu), rowItems(-1));
    QCOMPARE(menu->activeAction(), menu->actions().front());
    for (int i = 0; i < downs; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    const auto trends = window.findChildren<TrendsWindow *>();
    QCOMPARE(trends.size(), 1);
    QCOMPARE(trends.front()->windowTitle(), opened);
}

void tst_BoardHistory::shouldSaveTheShownReadings_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("span"); // the button pressed
    QTest::addColumn<QString>("name"); // as the user gave it
    QTest::addColumn<QString>("file"); // as written
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("notShown");

    // The hour shown runs from T0 + 1 h to T0 + 2 h, so it holds the 31.7 of minute 90 and not the
    // 19.9 of minute 30. The name has no extension and gains .csv.
    QTest::newRow("lastHour") << "LEVEL3"
                              << "BtnHour"
                              << "level3"
                              << "level3.csv" << QByteArray(",LblTemp3,31.7\n")
                              << QByteArray(",LblTemp3,19.9\n");
    // The whole recording reaches back to minute 30, so 19.9 is in the file, while LEVEL2's
    // temperature stays out because it belongs to another row. An extension the user typed is
    // kept.
    QTest::newRow("all") << "LEVEL3"
                         << "BtnAll"
                         << "all.txt"
                         << "all.txt" << QByteArray(",LblTemp3,19.9\n") << QByteArray(",LblTemp2,");
    // The row has its own fan field. The fan of LEVEL3 is recorded over the same time but must not
    // slip into this row's file.
    QTest::newRow("stripsAlone") << "ALL LEVELS"
                                 << "BtnDay"
                                 << "fans.csv"
                                 << "fans.csv" << QByteArray(",LblAllFan,ON\n")
                                 << QByteArray(",LblFan3,");
}

// The file holds the row's samples of the span shown, as the history's CSV
// gives them; nothing but the file is left in the folder.
void tst_BoardHistory::shouldSaveTheShownReadings()
{
    QFETCH(QString, row);
    QFETCH(QString, span);
    QFETCH(QString, name);
    QFETCH(QString, file);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, notShown);
    ReadingHistory history;
    recordTwoHours(history);
    const qint64 now = T0 + 2 * H;
    // The last argument is the window's clock. Pinned to the last sample, it makes the span end
    // where the data ends; with the real time the last hour would hold none of the samples.
    TrendsWindow window(history, rowTitled(row), nullptr, [now] { return now; });
    window.findChild<QPushButton *>(span)->click();
    const TrendRange::Visible range = window.chart()->visibleRange();
    QVERIFY(range.to == now);

    QTemporaryDir dir;
    QVERIFY(window.saveReadings(dir.filePath(name)));
    QCOMPARE(filesIn(dir), QStringList{file});
    QFile saved(dir.filePath(file));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // Comparing with the same function that makes the CSV proves only that the right fields and
    // span were passed. The checks below read the content on their own account.
    QCOMPARE(bytes,
             historycsv::rows(history, boardfields::rows()[std::size_t(rowTitled(row))].fields,
                              range.from, range.to));
    QVERIFY(bytes.startsWith("time,field,value\n"));
    QVERIFY2(bytes.contains(shown), shown.constData());
    QVERIFY2(!bytes.contains(notShown), notShown.constData());
    // Every row's time is within the span shown.
    const QList<QByteArray> rows = bytes.trimmed().split('\n');
    // At least two readings besides the header, so the loop below cannot pass by having nothing to
    // look at.
    QVERIFY(rows.size() > 2);
    // Starts at 1 to skip the header. The trimming above has removed the last newline, so there is
    // no empty row at the end to parse.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const qint64 time =
            QDateTime::fromString(QString::fromLatin1(rows[i].left(rows[i].indexOf(','))),
                                  Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
        QVERIFY2(time >= range.from && time <= range.to, rows[i].constData());
    }
    const QString day = QDateTime::fromMSecsSinceEpoch(now).date().toString(Qt::ISODate);
    // Spaces in the title become hyphens in the file name, so ALL LEVELS gives
    // ALL-LEVELS-readings- followed by the local day of the window's clock.
    QCOMPARE(window.suggestedName("readings", "csv"),
             QString(row).replace(u' ', u'-') + "-readings-" + day + ".csv");
}

// The chart as the window shows it, in a PNG file named as asked, replacing
// what was there.
void tst_BoardHistory::shouldSaveThePicture()
{
    ReadingHistory history;
    recordTwoHours(history);
    const qint64 now = T0 + 2 * H;
    TrendsWindow window(history, rowTitled(u"LEVEL3"), nullptr, [now] { return now; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTemporaryDir dir;
    // A file that is no picture already stands under the name that saving to "chart" will produce.
    // If the save did not replace it, reading it as PNG below would fail.
    QFile earlier(dir.filePath("chart.png"));
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("not a picture") > 0);
    earlier.close();
    QVERIFY(window.savePicture(dir.filePath("chart")));
    // An extension in capitals counts as PNG too: the name is kept as typed and does not become
    // second.PNG.png.
    QVERIFY(window.savePicture(dir.filePath("second.PNG")));
    QCOMPARE(filesIn(dir), (QStringList{"chart.png", "second.PNG"}));
    const QImage saved(dir.filePath("chart.png"), "PNG");
    QVERIFY(!saved.isNull());
    // The chart under a band with its title: what, of which device, when.
    const QImage chart = window.chart()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(saved.width(), chart.width());
    QVERIFY(saved.height() > chart.height());
    // The chart must fill the bottom of the picture pixel for pixel. The rows above it, as many as
    // the picture is higher than the chart, are the title band cut out below.
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32)
                 .copy(0, saved.height() - chart.height(), chart.width(), chart.height()),
             chart);
    window.setDevice(QStringLiteral("ttyACM0"));
    const auto at = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    const TrendRange::Visible shown = window.chart()->visibleRange();
    QCOMPARE(window.pictureTitle(), QStringLiteral("%1 of ttyACM0, %2 to %3")
                                        .arg(window.windowTitle(), at(shown.from), at(shown.to)));
    QVERIFY(window.windowTitle().startsWith("LEVEL3"));
    const QImage band = saved.copy(0, 0, saved.width(), saved.height() - chart.height());
    bool inked = false; // the title is drawn, not left empty
    for (int y = 0; y < band.height() && !inked; ++y)
        for (int x = 0; x < band.width() && !inked; ++x)
            inked = band.pixel(x, y) != band.pixel(0, 0);
    QVERIFY(inked);
    const QString day = QDateTime::fromMSecsSinceEpoch(now).date().toString(Qt::ISODate);
    QCOMPARE(window.suggestedName("history", "png"), "LEVEL3-history-" + day + ".png");
}

void tst_BoardHistory::shouldTellAFailedSaveAndLeaveNoFile_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("name"); // in a fresh folder
    QTest::addColumn<QString>("message");

    QTest::newRow("pictureNoFolder") << true << "missing/chart"
                                     << "The picture could not be saved to %1.png: ";
    QTest::newRow("readingsNoFolder") << false << "missing/readings.csv"
                                      << "The readings could not be saved to %1: ";
    // A folder bearing the file's name is in the way, so the parent exists and yet the file cannot
    // be put there. The test makes this folder for every row of data.
    QTest::newRow("readingsOverAFolder") << false << "folder.csv"
                                         << "The readings could not be saved to %1: ";
}

void tst_BoardHistory::shouldTellAFailedSaveAndLeaveNoFile()
{
    QFETCH(bool, picture);
    QFETCH(QString, name);
    QFETCH(QString, message);
    ReadingHistory history;
    recordTwoHours(history);
    TrendsWindow window(history, rowTitled(u"LEVEL3"));
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder.csv"));
    const QString path = dir.filePath(name);
    // It has to be in place before the save, because the failure is told during that call and the
    // recorded text is read right after it.
    ModalBoxCloser closer;
    QVERIFY(!(picture ? window.savePicture(path) : window.saveReadings(path)));
    QCOMPARE(closer.texts.size(), 1);
    // For a picture the template adds .png itself, since the message names the file that would
    // have been written and not the name as given.
    const QString prefix = message.arg(path);
    // More than three characters must follow the prefix. With the full stop as one of them, at
    // least three are left for the reason, so an empty one fails.
    QVERIFY2(closer.texts.front().startsWith(prefix) && closer.texts.front().endsWith(u'.') &&
                 closer.texts.front().size() > prefix.size() + 3, // the system's reason
             qPrintable(closer.texts.front()));
    QVERIFY(closer.allPlainText);
    QCOMPARE(filesIn(dir), QStringList());
}

void tst_BoardHistory::shouldFollowTheDeviceInTheTrends()
{
    ListeningMonitor listening;
    // The two names refer to members of listening and are not copies, so they are good only as
    // long as it lives.
    auto &[device, window] = listening;
    window.show();
    TrendsWindow *trends = window.historyLinks()->openTrends(2); // LEVEL1
    QVERIFY(QTest::qWaitForWindowExposed(trends));
    // The device sends tenths of a degree: 215 is drawn as 21.5. Each value differs from the one
    // before and is awaited on the chart before the next is sent, which is what makes the sample
    // count below exactly three.
    for (int value : {215, 236, 281}) {
        QVERIFY(device.write(
            QStringLiteral("LEVEL1: temp:%1 humi: 600 Fan on\r\n").arg(value).toLatin1()));
        QTRY_COMPARE(trends->chart()->lastFrame().panes[0].lines[0].columns.back().high,
                     float(value) / 10);
    }
    const auto &temperature = window.session().history().series(
        boardfields::levelField(boardfields::LevelQuantity::Temperature, 1));
    QCOMPARE(temperature.sampleCount(), 3);
    // While the device is being followed, the last value counts as lasting on. The Stop below has
    // to end that.
    QVERIFY(temperature.isHolding());
    // Stop ends the values: the pause is not drawn as held.
    clickStartStop(window);
    QVERIFY(!temperature.isHolding());
}

// Changes only, in order, with the delivery's time, a point whatever the
// locale, and the rows of the last deliveries written when the window closes
// with the port still open.
void tst_BoardHistory::shouldLogEachChangeAsACsvRow()
{
    // Set before the window is built, so the board shows a decimal comma, as in 99,9, while the
    // log must still write 99.9.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QTemporaryDir dir;
    const QString path = dir.filePath("readings.csv");
    {
        // The inner block ends the monitor's life before the file is read, so nothing is still
        // writing to it by then.
        ListeningMonitor listening;
        auto &[device, window] = listening;
        window.session().openReadingLog(path);
        // The expected rows follow from these lines: three from the first, one from the second,
        // one each for the heater time and the harvest, two from the last. The heater time names
        // no level and goes to LEVEL2, whose line came before it.
        const QByteArray lines[] = {
            "LEVEL2: temp:235 humi: 615 Fan on\r\n",
            "LEVEL2: temp:235 humi: 620 Fan on\r\n", // only the humidity changed
            "        Back_Heat_Time:=1,2 \"x\"\r\n", " Harvest begain\r\n",
            "Evm_temp:-05 Humidity: 999\r\n",
        };
        for (const QByteArray &line : lines) {
            QVERIFY(device.write(line));
            QTest::qWait(30);
        }
        // This reading stands in the last line sent, so once it is on the board the earlier lines
        // have been taken in as well and the window may close.
        QTRY_COMPARE(boardText(window, "LblEvmHumidity"), QStringLiteral("99,9"));
        QCOMPARE(boardText(window, "LblTemp2"), QStringLiteral("23,5"));
        QVERIFY(window.close());
    }
    QLocale::setDefault(QLocale::c());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    // The rows are given without their times. The heater text gets an apostrophe before its equals
    // sign, its quotes are doubled, and the whole is quoted. The empty entry at the end comes from
    // splitting after the last newline.
    const QList<QByteArray> expected = {
        "time,field,value",    "LblTemp2,23.5",
        "LblHumidity2,61.5",   "LblFan2,ON",
        "LblHumidity2,62",     "LblBackHeatTime2,\"'=1,2 \"\"x\"\"\"",
        "LblHarvesting,ON",    "LblEvmTemp,-0.5",
        "LblEvmHumidity,99.9", "",
    };
    QCOMPARE(rows.size(), expected.size());
    QCOMPARE(rows.front(), expected.front());
    // A time with milliseconds and the offset from UTC, then the comma. The pattern takes in the
    // comma so that cutting off the match leaves just field and value to compare.
    const QRegularExpression stamp(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d,)"));
    QDateTime previous;
    for (qsizetype i = 1; i + 1 < rows.size(); ++i) {
        const QString row = QString::fromUtf8(rows[i]);
        const auto match = stamp.match(row);
        QVERIFY2(match.hasMatch(), rows[i].constData());
        QCOMPARE(rows[i].mid(match.capturedLength()), expected[i]);
        const QDateTime time =
            QDateTime::fromString(match.captured().chopped(1), Qt::ISODateWithMs);
        // Equal times are allowed, because the readings of one device line share a time; only a
        // step backwards is wrong.
        QVERIFY(time.isValid() && (!previous.isValid() || previous <= time));
        previous = time;
    }
}

void tst_BoardHistory::shouldTellAReadingLogFailureOnceAndKeepFollowing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    QTest::newRow("cannotOpen")
        << "/nonexistent/readings.csv"
        << "The reading log /nonexistent/readings.csv cannot be opened: No such file or "
           "directory (Error: 2).\nMonitoring goes on without it.";
    // On Linux /dev/full opens normally and refuses each write for lack of space, so this failure
    // comes up only when rows are written, whereas the row above fails on opening.
    QTest::newRow("diskFull") << "/dev/full"
                              << "The reading log /dev/full cannot be written: No space left on "
                                 "device (Error: 28).\nReadings are no longer logged; monitoring "
                                 "goes on.";
}

void tst_BoardHistory::shouldTellAReadingLogFailureOnceAndKeepFollowing()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    ListeningMonitor listening;
    auto &[device, window] = listening;
    ModalBoxCloser closer;
    window.session().openReadingLog(path);
    // Changes over more than one of the log's write intervals.
    for (int i = 0; i < 30; ++i) {
        QVERIFY(device.write(QStringLiteral("Get_Main_NTC_temp:%1\r\n").arg(100 + i).toLatin1()));
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 5000);
    QCOMPARE(closer.texts.front(), message);
    QVERIFY(closer.allPlainText);
    QVERIFY(device.write("Get_Main_NTC_temp:555\r\n"));
    QTRY_COMPARE(boardText(window, "LblMainTemp"), QStringLiteral("55.5"));
    // The reading just shown is one more change after the failure. The wait gives a second message
    // time to appear before the count is checked again.
    QTest::qWait(1500);
    QCOMPARE(closer.texts.size(), 1);
}

QTEST_MAIN(tst_BoardHistory)
#include "tst_BoardHistory.moc"

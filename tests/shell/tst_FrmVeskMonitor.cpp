// The main window as a user first meets it: page, captions, colours, layout
// details that a regression would break, and keyboard behaviour.
#include "AppFont.h"
#include "BoardExpectation.h"
#include "ModalBoxCloser.h"
#include "TComPort.h"
#include "widgets/TComLed.h"
#include "widgets/TComSetupFrm.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

// Checks the main window from outside: widgets are found by object name, device lines are fed to
// ParseLine() as if received, and captions, colours, geometry and message boxes are compared. Each
// test builds a window of its own, so no state passes between them except the application font,
// set once at the start. Tests about focus, painting or stacking show the window first and wait
// for it where they need to, while tests of captions and geometry work on a window never shown.
class tst_FrmVeskMonitor : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this by its name, once, before the first test.
    void initTestCase();
    void shouldOpenOnStatusPage();
    void shouldFitEveryAboutLineOnOneRow();
    void shouldStartWithInitialBoard();
    void shouldPlaceFields_data();
    void shouldPlaceFields();
    void shouldDrawLastRunAboveHeaterTemperature();
    void shouldCutValueTextButSizeAutoSizedLabels();
    void shouldShowDeviceTextAsPlainText();
    void shouldFindComponentsIgnoringCase_data();
    void shouldFindComponentsIgnoringCase();
    void shouldPressTheFocusedButtonOrStartStopOnEnter_data();
    void shouldPressTheFocusedButtonOrStartStopOnEnter();
    void shouldKeepOpenOnEscape();
    void shouldDrawALampChangeAtOnceAndOnlyItsLight();
    void shouldUseTheUsersDecimalSeparator_data();
    void shouldUseTheUsersDecimalSeparator();
};

void tst_FrmVeskMonitor::initTestCase()
{
    // Label widths and line wrapping depend on the font, so the tests that measure them need it in
    // place before any window is built.
    installApplicationFont(*qApp); // the window as the program shows it
}

void tst_FrmVeskMonitor::shouldOpenOnStatusPage()
{
    TFormVeskMonitor window;
    window.show();
    // isVisible() is false for every child of a window not yet shown, so the check that Button1 is
    // hidden would mean nothing without this.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), "Brenmark VESK monitor");
    QCOMPARE(window.size(), QSize(440, 412));
    // Equal limits mean that the user cannot resize the window, which the fixed positions of the
    // fields rely on.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    auto *pages = window.findChild<QTabWidget *>("PageControl1");
    QCOMPARE(pages->currentWidget()->objectName(), "TabCommon");
    QCOMPARE((QStringList{pages->tabText(0), pages->tabText(1), pages->tabText(2)}),
             (QStringList{"Current status", "RAW serial", "About"}));
    QCOMPARE(window.findChild<QPushButton *>("ButtonStartStop")->text(), "Start");
    QVERIFY(!window.findChild<QPushButton *>("Button1")->isVisible());
    QVERIFY(window.findChild<QCheckBox *>("ChbWriteToConsole")->isChecked());
    QVERIFY(window.SerialLine.isEmpty());
    QVERIFY(window.LastLevel.isEmpty());
    const QStringList about =
        window.findChild<QPlainTextEdit *>("MemAbout")->toPlainText().split('\n');
    // Only the first six lines are compared word for word; for the rest the total number of lines
    // is enough.
    QCOMPARE(about.mid(0, 6),
             (QStringList{"Brenmark VESK monitor", "version 20180316", "Public domain license", "",
                          "How to use? Only just plug microusb to mainboard on your VESK.", ""}));
    QCOMPARE(about.size(), 11);
    QVERIFY(!window.findChild<QPlainTextEdit *>("MemAbout")->isReadOnly());
}

// Each line of the About text is one row on the About page at the designed
// window size; none is wrapped onto a second row.
void tst_FrmVeskMonitor::shouldFitEveryAboutLineOnOneRow()
{
    TFormVeskMonitor window;
    window.show();
    // The About page must be the current one, so that the memo has its real width when the text is
    // wrapped.
    window.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(2);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *about = window.findChild<QPlainTextEdit *>("MemAbout");
    QTextDocument *text = about->document();
    // Also makes sure that the loop below has lines to look at; an empty text would pass it
    // unchecked.
    QCOMPARE(text->blockCount(), 11);
    for (QTextBlock line = text->firstBlock(); line.isValid(); line = line.next()) {
        // Asking for the rectangle makes the layout work out this block; lineCount() only reports
        // what has been laid out already.
        text->documentLayout()->blockBoundingRect(line); // laid out at the memo's width
        QVERIFY2(
            line.lineCount() == 1,
            qPrintable(QStringLiteral("%1 rows: \"%2\"").arg(line.lineCount()).arg(line.text())));
    }
}

void tst_FrmVeskMonitor::shouldStartWithInitialBoard()
{
    TFormVeskMonitor window;
    // Each entry reads name=caption|colour and ends in a semicolon, the form that verifyBoard()
    // takes.
    QString expected = "LblMainTemp=0.00|white;LblEvmTemp=0.00|white;LblEvmHumidity=0.00|white;"
                       "LblAllFan=OFF|white;LblHarvesting=OFF|white;";
    // Five levels of six fields, with the five fields above, make 35 entries. One arg() call fills
    // every %1 in the text.
    for (int level = 1; level <= 5; ++level) {
        expected += QStringLiteral("LblTemp%1=0.00|white;LblHumidity%1=0.00|white;LblFan%1=-|white;"
                                   "LblBackHeat%1=-|white;LblBackHeatTime%1=-|white;"
                                   "LblBackTemp%1=0.00|white;")
                        .arg(level);
    }
    verifyBoard(window, expected);
    auto *note = window.findChild<QLabel *>("Label16");
    // The degree Celsius sign is given by its code, so the comparison does not depend on the
    // encoding of the source file.
    QCOMPARE(note->text(),
             QString("Note: Optional temp is 22-30") + QChar(0x2103) + " and humidity 50-75%");
    // QFontInfo tells which font is really in use, where font() would only repeat what was asked
    // for.
    QVERIFY(QFontInfo(window.findChild<QLabel *>("Label6")->font()).bold()); // a row title
    QVERIFY(!QFontInfo(window.findChild<QLabel *>("LblTemp1")->font()).bold());
    QCOMPARE(window.findChild<QLabel *>("LblTemp1")->palette().color(QPalette::Window),
             QColor(Qt::black));
}

void tst_FrmVeskMonitor::shouldPlaceFields_data()
{
    QTest::addColumn<QString>("name");
    // Left, top, width and height within the parent widget, so the window's place on the screen
    // has no influence.
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("levelThreeTemperature") << "LblTemp3" << QRect(89, 129, 48, 13);
    // Level rows start at 91, 110, 129, 147 and 166: the step is 19 pixels except from level three
    // to four, where it is 18. A formula with one fixed step would miss this row.
    QTest::newRow("levelFourHumidityAfterShortStep") << "LblHumidity4" << QRect(145, 147, 48, 13);
    QTest::newRow("heaterStateNarrowerThanHeader") << "LblBackHeat2" << QRect(247, 110, 32, 13);
    // Reaches from 277 to 349, while the heater temperature begins at 337, so the two share 12
    // pixels.
    QTest::newRow("lastRunOverlapsNeighbours") << "LblBackHeatTime5" << QRect(277, 166, 72, 13);
    QTest::newRow("heaterTemperature") << "LblBackTemp1" << QRect(337, 91, 48, 13);
    QTest::newRow("allLevelsFan") << "LblAllFan" << QRect(209, 185, 32, 13);
    QTest::newRow("note") << "Label18" << QRect(24, 292, 396, 13);
    QTest::newRow("startStop") << "ButtonStartStop" << QRect(72, 10, 62, 25);
    QTest::newRow("simulate") << "Button1" << QRect(336, 314, 75, 25);
    QTest::newRow("rxLamp") << "ComLed6" << QRect(400, 5, 25, 25);
}

void tst_FrmVeskMonitor::shouldPlaceFields()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TFormVeskMonitor window;
    // Geometry is set when the window is built, so it can be read without showing the window.
    auto *widget = window.findChild<QWidget *>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
}

void tst_FrmVeskMonitor::shouldDrawLastRunAboveHeaterTemperature()
{
    TFormVeskMonitor window;
    // childAt() passes over hidden widgets, so the window has to be shown first.
    window.show();
    QWidget *page = window.findChild<QWidget *>("TabCommon");
    // At x = 340 both labels are present (277 to 349 and 337 to 385), and childAt() returns the
    // upper one. At x = 360 only the heater temperature is left.
    QCOMPARE(page->childAt(340, 91 + 5)->objectName(), "LblBackHeatTime1"); // the 12-pixel overlap
    QCOMPARE(page->childAt(360, 91 + 5)->objectName(), "LblBackTemp1");
}

void tst_FrmVeskMonitor::shouldCutValueTextButSizeAutoSizedLabels()
{
    TFormVeskMonitor window;
    ModalBoxCloser closer;
    // Far wider than the field: the label must keep its 72 pixels and not grow over its
    // neighbours.
    window.ParseLine("LEVEL1: Back_Heat_Time:a very long last run text that cannot fit");
    QCOMPARE(window.findChild<QLabel *>("LblBackHeatTime1")->width(), 72);
    auto *harvesting = window.findChild<QLabel *>("LblHarvesting");
    // Taken while the caption is still "OFF", to compare with the shorter "ON".
    const int offWidth = harvesting->width();
    // The spelling is part of the message: this is the text that switches the caption to "ON".
    window.ParseLine(" Harvest begain");
    QCOMPARE(harvesting->text(), "ON");
    // Unlike the value fields, this label follows its text: its width is exactly what the caption
    // needs.
    QCOMPARE(harvesting->width(), harvesting->sizeHint().width());
    QVERIFY(harvesting->width() < offWidth);
}

// Device bytes reach captions and message boxes; Qt must not read them as markup.
void tst_FrmVeskMonitor::shouldShowDeviceTextAsPlainText()
{
    TFormVeskMonitor window;
    ModalBoxCloser closer;
    const QString markup = "<b>x</b><img src='/etc/passwd'>";
    window.ParseLine("LEVEL1: Back_Heat_Time:" + markup);
    auto *label = window.findChild<QLabel *>("LblBackHeatTime1");
    // Read as markup, only the "x" and an image would be left and the label would ask for little
    // room. A width for all the literal characters shows that the tags are taken as text.
    QVERIFY(label->sizeHint().width() >=
            label->fontMetrics().horizontalAdvance("last run " + markup));
    // The markup is no number, so the reading is refused, and the box that says so quotes it.
    window.ParseLine("LEVEL1: temp:" + markup);
    QCOMPARE(closer.texts.size(), 1);
    QVERIFY(closer.texts.front().contains(markup));
    QVERIFY(closer.allPlainText);
}

void tst_FrmVeskMonitor::shouldFindComponentsIgnoringCase_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("found");
    QTest::newRow("lowerCase") << "lbltemp3"
                               << "LblTemp3";
    QTest::newRow("upperCase") << "LBLBACKHEATTIME5"
                               << "LblBackHeatTime5";
    QTest::newRow("topBarControl") << "buttonstartstop"
                                   << "ButtonStartStop";
    QTest::newRow("consolePage") << "memconsole"
                                 << "MemConsole";
    // The levels run from 1 to 5. For a name outside them the search gives null, which the test
    // turns into the empty string expected here.
    QTest::newRow("levelSix") << "LblTemp6"
                              << "";
    QTest::newRow("levelZero") << "LblTemp0"
                               << "";
}

void tst_FrmVeskMonitor::shouldFindComponentsIgnoringCase()
{
    QFETCH(QString, asked);
    QFETCH(QString, found);
    TFormVeskMonitor window;
    // Null when nothing matches, so the name is read only from a component that was found.
    QObject *component = window.FindComponent(asked);
    QCOMPARE(component ? component->objectName() : QString(), found);
}

// A focused push button takes Enter; anywhere else Enter presses the default
// button, Start/Stop. The focus visits the widgets of `focusPath` in turn.
void tst_FrmVeskMonitor::shouldPressTheFocusedButtonOrStartStopOnEnter_data()
{
    QTest::addColumn<QStringList>("focusPath");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed");
    QTest::newRow("checkBox") << QStringList{"ChbWriteToConsole"} << int(Qt::Key_Return)
                              << "ButtonStartStop";
    QTest::newRow("console") << QStringList{"MemConsole"} << int(Qt::Key_Return)
                             << "ButtonStartStop";
    QTest::newRow("startStopItself")
        << QStringList{"ButtonStartStop"} << int(Qt::Key_Return) << "ButtonStartStop";
    QTest::newRow("settingsButton")
        << QStringList{"BtnSettings"} << int(Qt::Key_Return) << "BtnSettings";
    // The keypad's Enter is a key code of its own, Key_Enter, and has to work like Key_Return.
    QTest::newRow("settingsButtonKeypadEnter")
        << QStringList{"BtnSettings"} << int(Qt::Key_Enter) << "BtnSettings";
    // Settings has the focus for a moment first: it must not stay the button that Enter presses
    // once the focus has moved on.
    QTest::newRow("checkBoxAfterSettings") << QStringList{"BtnSettings", "ChbWriteToConsole"}
                                           << int(Qt::Key_Return) << "ButtonStartStop";
    QTest::newRow("consoleAfterSettings")
        << QStringList{"BtnSettings", "MemConsole"} << int(Qt::Key_Return) << "ButtonStartStop";
    QTest::newRow("startStopAfterSettings") << QStringList{"BtnSettings", "ButtonStartStop"}
                                            << int(Qt::Key_Return) << "ButtonStartStop";
}

void tst_FrmVeskMonitor::shouldPressTheFocusedButtonOrStartStopOnEnter()
{
    QFETCH(QStringList, focusPath);
    QFETCH(int, key);
    QFETCH(QString, pressed);
    TFormVeskMonitor window;
    // A port that cannot exist makes Start fail in the same way on every machine, and no real
    // device is opened.
    window.ComPort->setPort("/nonexistent/vesk-port");
    window.show();
    // Only an active window gives its widgets the keyboard focus, so hasFocus() below would
    // otherwise stay false.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *pages = window.findChild<QTabWidget *>("PageControl1");
    QWidget *target = nullptr;
    for (const QString &name : focusPath) {
        target = window.findChild<QWidget *>(name);
        // A widget on a hidden page cannot take the focus. Names with "Mem" or "Chb" in this table
        // are on the console page, index 1, and the others are reachable from page 0.
        pages->setCurrentIndex(name.startsWith("Mem") || name.startsWith("Chb") ? 1 : 0);
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
    }
    // Counts the clicks of every push button in the window, so that a wrong button or a second
    // press shows up as well.
    QMap<QString, int> clicks;
    for (auto *button : window.findChildren<QPushButton *>())
        connect(button, &QPushButton::clicked, &window,
                [&, button] { ++clicks[button->objectName()]; });
    // Start on a missing port says so in a box; Settings opens its dialog.
    ModalBoxCloser closer;
    QTimer cancel;
    // The settings dialog keeps the key press from returning while it is open, so it is closed
    // from a timer that runs inside its event loop.
    connect(&cancel, &QTimer::timeout, &window, [] {
        if (auto *dialog = qobject_cast<TComSetupFrm *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    cancel.start(5);
    QTest::keyClick(target, Qt::Key(key));
    // Comparing the whole map demands one click on the expected button and none on any other.
    QCOMPARE(clicks, (QMap<QString, int>{{pressed, 1}}));
    // Settings must open no message box at all, while Start gives exactly one, with this text.
    QCOMPARE(closer.texts, pressed == "ButtonStartStop"
                               ? QStringList{"Unable to open com port (Error: 2)\nThere is no "
                                             "port /nonexistent/vesk-port on this system: pick "
                                             "the device's port under Settings."}
                               : QStringList{});
}

void tst_FrmVeskMonitor::shouldKeepOpenOnEscape()
{
    TFormVeskMonitor window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(window.isVisible());
}

// A lamp's change is painted before the call that made it returns, and only
// its light: the caption whose top edge its box overlaps is left alone. An
// activity lamp goes out no sooner than its hold time after it was lit, so
// the shortest flash is still seen.
void tst_FrmVeskMonitor::shouldDrawALampChangeAtOnceAndOnlyItsLight()
{
    // Counts the paint events of each object it watches.
    struct PaintCounter : QObject {
        QMap<QObject *, int> paints;
        bool eventFilter(QObject *object, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints[object];
            // False passes the event on, so the widget still paints itself and the counting
            // changes nothing.
            return false;
        }
    } counter;
    TFormVeskMonitor window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *lamp = window.findChild<TComLed *>("ComLed6");
    auto *caption = window.findChild<QLabel *>("Label51");
    // The test depends on this overlap: if the two did not touch, a repaint of the lamp could not
    // reach the caption anyway.
    QVERIFY(lamp->geometry().intersects(caption->geometry()));
    // Grabbed before the filter is installed, since grab() paints the widget and would be counted.
    const QImage unlit = lamp->grab().toImage();
    lamp->installEventFilter(&counter);
    caption->installEventFilter(&counter);

    // Started before the lamp is lit, so the time measured is never shorter than the time the lamp
    // has been on.
    QElapsedTimer lit;
    lit.start();
    lamp->setLampState(Com::lsOn);
    // No events are handled between the change and this line, so a paint merely scheduled for
    // later would still count 0.
    QCOMPARE(counter.paints.value(lamp), 1);
    QVERIFY(lamp->grab().toImage() != unlit);
    // The grab just above painted the lamp once more, so the count starts afresh for going out.
    counter.paints.clear();
    lamp->setLampState(Com::lsOff);
    // On a slow machine the hold may be over already and the lamp goes out at once; the held state
    // is checked only if there was still time left.
    if (lit.elapsed() < TComLed::HoldMs) {
        QCOMPARE(counter.paints.value(lamp), 0);
        QCOMPARE(lamp->state(), Com::lsOn);
    }
    // Going out is left to the lamp itself, so the test handles events until it happens.
    QTRY_COMPARE(lamp->state(), Com::lsOff);
    QVERIFY(lit.elapsed() >= TComLed::HoldMs);
    QCOMPARE(counter.paints.value(lamp), 1);
    QCOMPARE(counter.paints.value(caption), 0);
    // Comes after the counts have been compared, because this grab paints as well.
    QVERIFY(lamp->grab().toImage() == unlit);
}

void tst_FrmVeskMonitor::shouldUseTheUsersDecimalSeparator_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("board");
    QTest::addColumn<int>("errorCount");
    // Readings arrive in tenths: 235 is shown as 23,5 and 655 as 65,5, both within the ranges
    // given in the window's note and so in lime.
    QTest::newRow("levelReadings") << "LEVEL1: temp:235 humi: 655"
                                   << "LblTemp1=23,5|lime;LblHumidity1=65,5|lime" << 0;
    // A comma in the input is read as the decimal sign before the division by ten: 2,5 becomes
    // 0,25, and ",5" without a leading digit becomes 0,05.
    QTest::newRow("environmentCommaDecimal")
        << "Evm_temp:2,5 Humidity: ,5 "
        << "LblEvmTemp=0,25|white;LblEvmHumidity=0,05|white" << 0;
    // With German settings a point is no decimal sign, so the value is refused with one box and
    // the label keeps its first caption, 0.00.
    QTest::newRow("environmentPointRejected") << "Evm_temp:2.5"
                                              << "LblEvmTemp=0.00|white" << 1;
}

// The separator shown and the one read back must agree, or colouring fails.
void tst_FrmVeskMonitor::shouldUseTheUsersDecimalSeparator()
{
    QFETCH(QString, line);
    QFETCH(QString, board);
    QFETCH(int, errorCount);
    // The default locale belongs to the whole program, and a failed check leaves the function
    // early. The guard puts the old locale back on each way out, so later tests are not affected.
    const auto restoreLocale =
        qScopeGuard([previous = QLocale()] { QLocale::setDefault(previous); });
    // Set before the window is built, so that everything in it works with the German separator
    // from the start.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TFormVeskMonitor window;
    ModalBoxCloser closer;
    window.ParseLine(line);
    verifyBoard(window, board);
    QCOMPARE(closer.texts.size(), errorCount);
}

// Supplies main(); the moc output is included after it because a class with Q_OBJECT is defined in
// this .cpp file and not in a header.
QTEST_MAIN(tst_FrmVeskMonitor)
#include "tst_FrmVeskMonitor.moc"

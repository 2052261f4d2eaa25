// The console's find bar and Save As, in the real window: keys, what is
// found and shown, and files that are whole or not there at all.
#include "ConsoleTools.h"
#include "DiskFaults.h"
#include "FileContents.h"
#include "FrmVeskMonitor.h"
#include "ModalBoxCloser.h"
#include "RawConsole.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace
{
// A window on its console page, holding the given lines.
struct ConsolePage {
    // Declared before console on purpose: members are initialised in this order, and console is
    // looked up inside the window.
    TFormVeskMonitor window;
    RawConsole *console = window.findChild<RawConsole *>("MemConsole");
    // Brings the window to the state the tests start from: shown, on the console page (tab index
    // 1), filled, and with the keyboard focus in the console.
    explicit ConsolePage(const QStringList &lines)
    {
        window.show();
        window.findChild<QTabWidget *>("PageControl1")->setCurrentIndex(1);
        for (const QString &line : lines)
            console->appendLine(line);
        // Flushed here so that a test can select and search the lines as soon as the page exists.
        console->flushAppends();
        console->setFocus();
    }
    QWidget *bar() const { return window.findChild<QWidget *>("ConsoleFindBar"); }
    QLineEdit *text() const { return window.findChild<QLineEdit *>("EdtFind"); }
    QString selected() const { return console->selectedText(); }
    // Lines count from 0, so in a page of "LEVEL1...", "x", "LEVEL2..." a hit on LEVEL2 gives 2.
    qsizetype selectedLine() const { return console->selection().first.line; }
};

} // namespace

// Drives the find bar and the saving of the console through a real window, by key presses and by
// calls to ConsoleTools::save(). Find tests compare the console's selection, the status label and
// the bar's colour. Save tests compare the bytes on disk and the folder's whole listing, so a
// stray file fails them too. A save given a path asks for no name; one without opens the file
// dialog, which a timer then has to answer.
class tst_ConsoleTools : public QObject
{
    Q_OBJECT
private slots:
    void shouldFindWithTheBarsKeys();
    // Qt Test pairs slots by name: the one ending in _data fills a table, and the test then runs
    // once for each row.
    void shouldStartFindingWithASelectionOfOneLine_data();
    void shouldStartFindingWithASelectionOfOneLine();
    void shouldProposeANameAndAddTxt_data();
    void shouldProposeANameAndAddTxt();
    void shouldSaveExactlyWhatWasReceived_data();
    void shouldSaveExactlyWhatWasReceived();
    void shouldLeaveNoFileWhenASaveFails_data();
    void shouldLeaveNoFileWhenASaveFails();
    void shouldLeaveNoFileWhenASaveIsCancelled();
};

void tst_ConsoleTools::shouldStartFindingWithASelectionOfOneLine_data()
{
    // Positions are a line and a column, both from 0, with the end column excluded.
    QTest::addColumn<int>("fromLine");
    QTest::addColumn<int>("fromColumn");
    QTest::addColumn<int>("toLine");
    QTest::addColumn<int>("toColumn");
    QTest::addColumn<QString>("searched");
    // In "LEVEL1: temp:235" the "t" is at column 8 and the colon after "temp" at 12, so 8 to 13
    // gives "temp:".
    QTest::newRow("part of a line") << 0 << 8 << 0 << 13 << "temp:";
    QTest::newRow("to the next line's start") << 0 << 8 << 1 << 0 << "";
    QTest::newRow("over lines") << 0 << 2 << 2 << 3 << "";
    // A fromLine of -1 is no position: it tells the test to call selectAll() instead.
    QTest::newRow("all") << -1 << 0 << 0 << 0 << "";
}

// Find starts with the selected text when it is one line's; a selection over
// lines (all of millions, say) is left out.
void tst_ConsoleTools::shouldStartFindingWithASelectionOfOneLine()
{
    QFETCH(int, fromLine);
    QFETCH(int, fromColumn);
    QFETCH(int, toLine);
    QFETCH(int, toColumn);
    QFETCH(QString, searched);
    ConsolePage page({"LEVEL1: temp:235", "x", "LEVEL2: temp:240"});
    if (fromLine < 0)
        page.console->selectAll();
    else
        page.console->setSelection({fromLine, fromColumn}, {toLine, toColumn});
    // The key goes to the console, which has the focus at this point, and not to the bar, which is
    // still hidden.
    QTest::keyClick(page.console, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(page.bar()->isVisible());
    QCOMPARE(page.text()->text(), searched);
}

// One long session with the bar, where each step starts from the selection the last one left:
// forward, back, around the end, closed, opened again, and a search that fails.
void tst_ConsoleTools::shouldFindWithTheBarsKeys()
{
    ConsolePage page({"LEVEL1: temp:235", "x", "LEVEL2: temp:240", "y", "LEVEL3: TEMP:250"});
    // Collects the text of any message box that opens, so that the test can show further down that
    // there was none.
    ModalBoxCloser closer;
    QVERIFY(page.bar()->isHidden());
    QTest::keyClick(page.console, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(page.bar()->isVisible());
    // Asks the window which of its widgets holds the focus, which does not depend on the window
    // being the active one on the desktop.
    QCOMPARE(page.window.focusWidget(), page.text());
    auto *status = page.window.findChild<QLabel *>("LblFindStatus");
    QTest::keyClicks(page.text(), "temp:");
    QTest::keyClick(page.text(), Qt::Key_Return);
    QCOMPARE(page.selectedLine(), 0);
    QCOMPARE(page.selected(), "temp:");
    // The selection is compared at once, but the count is waited for, so it may arrive after the
    // key press has returned.
    QTRY_COMPARE(status->text(), "1 of 3");
    QTest::keyClick(page.text(), Qt::Key_Return);
    QCOMPARE(page.selectedLine(), 2);
    QTRY_COMPARE(status->text(), "2 of 3");
    QTest::keyClick(page.text(), Qt::Key_F3);
    QCOMPARE(page.selectedLine(), 4); // case matters only when asked
    QCOMPARE(page.selected(), "TEMP:");
    QTRY_COMPARE(status->text(), "3 of 3");
    QTest::keyClick(page.text(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(page.selectedLine(), 2);
    page.window.findChild<QCheckBox *>("ChbMatchCase")->setChecked(true);
    QTest::keyClick(page.text(), Qt::Key_Return);
    QCOMPARE(page.selectedLine(), 0); // around the end, past "TEMP:"
    QTRY_COMPARE(status->text(), "Wrapped around, 1 of 2");
    // Enter in the bar finds; it never presses the window's Start/Stop.
    QCOMPARE(page.window.findChild<QPushButton *>("ButtonStartStop")->text(), "Start");
    // A Start that failed would leave the caption at "Start" but open a box, so the caption alone
    // would not prove that the button was left alone.
    QVERIFY(closer.texts.isEmpty());
    QTest::keyClick(page.text(), Qt::Key_Escape);
    QVERIFY(page.bar()->isHidden());
    QVERIFY(page.window.isVisible()); // Escape closed the bar, not the window

    QTest::keyClick(page.console, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(page.text()->text(), "temp:"); // the bar opens on the selected text
    // Remembered before the failed search, since the normal colour comes from the palette in use
    // and is not a fixed value.
    const QColor usual = page.text()->palette().color(QPalette::Base);
    page.text()->setText("not there");
    QTest::keyClick(page.text(), Qt::Key_Return);
    // Compared without waiting: the answer has to be there when the key press returns.
    QCOMPARE(status->text(), "Not found");
    QCOMPARE(page.text()->palette().color(QPalette::Base), QColor(255, 102, 102));
    QTest::keyClick(page.text(), Qt::Key_Backspace); // typing on is a new question
    QCOMPARE(page.text()->palette().color(QPalette::Base), usual);
}

// The save dialog says what it saves, proposes a dated name, and a name
// typed without a suffix becomes a .txt file.
void tst_ConsoleTools::shouldProposeANameAndAddTxt_data()
{
    // An empty "typed" means that the user accepts the proposed name as it is.
    QTest::addColumn<bool>("selectionOnly");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("written");
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QTest::newRow("everythingNoSuffix") << false << "capture"
                                        << "Save As"
                                        << "vesk-console-" + today + ".txt"
                                        << "capture.txt";
    // A name with a suffix of its own keeps it: "capture.log" does not become "capture.log.txt".
    QTest::newRow("selectionOwnSuffix") << true << "capture.log"
                                        << "Save Selection As"
                                        << "vesk-selection-" + today + ".txt"
                                        << "capture.log";
    QTest::newRow("proposedName") << false << ""
                                  << "Save As"
                                  << "vesk-console-" + today + ".txt"
                                  << "vesk-console-" + today + ".txt";
}

void tst_ConsoleTools::shouldProposeANameAndAddTxt()
{
    QFETCH(bool, selectionOnly);
    QFETCH(QString, typed);
    QFETCH(QString, title);
    QFETCH(QString, proposed);
    QFETCH(QString, written);
    ConsolePage page({"first", "last"});
    // Covers both lines in full, so the file begins with "first" whether all or only the selection
    // is saved.
    page.console->setSelection({0, 0}, {1, 4});
    QTemporaryDir dir;
    QString shownTitle, shownName;
    // save() does not return while its dialog is open, so the dialog is answered from a timer that
    // fires in the dialog's own event loop.
    QTimer answer;
    connect(&answer, &QTimer::timeout, &page.window, [&] {
        // Null on the ticks before the dialog is up; the timer then just tries again 5 ms later.
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, so that no later tick answers the dialog a second time.
        answer.stop();
        shownTitle = dialog->windowTitle();
        // The object name that Qt's own file dialog gives its name field; a native system dialog
        // would have no such child.
        auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
        QVERIFY(name);
        // Read before the folder changes, because that change may clear the proposed name.
        shownName = name->text();
        dialog->setDirectory(dir.path());
        if (!typed.isEmpty())
            name->setText(typed);
        else
            name->setText(shownName);                // the directory change may clear it
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept"); // as its Save button does
    });
    answer.start(5);
    QVERIFY(page.window.findChild<ConsoleTools *>()->save(selectionOnly));
    QCOMPARE(shownTitle, title);
    QCOMPARE(shownName, proposed);
    // The list must hold this one name, so a second file called "capture" without the suffix would
    // fail here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QCOMPARE(fileContents(dir.filePath(written)).startsWith("first\r\n"), true);
}

void tst_ConsoleTools::shouldSaveExactlyWhatWasReceived_data()
{
    QTest::addColumn<bool>("selectionOnly");
    QTest::addColumn<QByteArray>("expected");
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end: 7 + 10 + 2 + 6 = 25 bytes for the four lines with their CR LF.
    QTest::newRow("everything") << false
                                << QByteArray("first\r\n\0\x1B\xE9\x7F end\r\n\r\nlast\r\n", 25);
    // The first and last lines are cut to "rst" and "la", and the last still gets its CR LF: 5 +
    // 10 + 2 + 4 = 21 bytes.
    QTest::newRow("selection") << true << QByteArray("rst\r\n\0\x1B\xE9\x7F end\r\n\r\nla\r\n", 21);
}

void tst_ConsoleTools::shouldSaveExactlyWhatWasReceived()
{
    QFETCH(bool, selectionOnly);
    QFETCH(QByteArray, expected);
    // Each character becomes one byte in the file: 0xE9 is expected as the single byte E9, not as
    // the two bytes of UTF-8.
    const QString controls = QString(QChar(0)) + QChar(0x1B) + QChar(0xE9) + QChar(0x7F) + " end";
    ConsolePage page({"first", controls, "", "last"});
    // The anchor lies after the end here, so saving has to put the two in order first.
    page.console->setSelection({3, 2}, {0, 2}); // dragged upwards, from "st" back to "rst"
    QTemporaryDir dir;
    const QString path = dir.filePath("console.txt");
    auto *tools = page.window.findChild<ConsoleTools *>();
    QVERIFY(tools);
    QVERIFY(tools->save(selectionOnly, path));
    QCOMPARE(fileContents(path), expected);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"console.txt"});
}

void tst_ConsoleTools::shouldLeaveNoFileWhenASaveFails_data()
{
    // "where" selects the obstacle that the test sets up, and "reason" is text that the message
    // box must contain.
    QTest::addColumn<QString>("where"); // missingFolder, tinyDisk or sizeLimit
    QTest::addColumn<QString>("reason");
    QTest::newRow("missingFolder") << "missingFolder"
                                   << "No such file or directory";
    // A disk that fills partway through a write: the box names the cause.
    QTest::newRow("tinyDisk") << "tinyDisk"
                              << "No space left on device (Error: 28)";
    QTest::newRow("sizeLimit") << "sizeLimit"
                               << "File too large (Error: 27)";
}

void tst_ConsoleTools::shouldLeaveNoFileWhenASaveFails()
{
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir temporary;
    // Used as it is for sizeLimit; the two other cases replace it with a folder of their own.
    QString folder = temporary.path();
    // Held for the whole function, because the folder is still listed in the last check.
    std::unique_ptr<TinyDisk> disk;
    if (where == "missingFolder") {
        folder = "/nonexistent/folder";
    } else if (where == "tinyDisk") {
        disk = std::make_unique<TinyDisk>(64);
        // Where such a disk cannot be mounted the row is skipped with the reason, not failed.
        if (!disk->isMounted())
            QSKIP(qPrintable(disk->skipReason()));
        folder = disk->path();
    }
    const QString path = folder + "/console.txt";
    QStringList lines; // 1.2 MB: past the tiny disk, and more than one write
    // A line such as "LEVEL1: temp:12345 humi: 650 and more" is 37 characters, 39 with CR LF, and
    // 30000 of them make about 1.2 million bytes.
    for (int i = 0; i < 30000; ++i)
        lines.append(QStringLiteral("LEVEL%1: temp:%2 humi: 650 and more").arg(i % 5 + 1).arg(i));
    ConsolePage page(lines);
    ModalBoxCloser closer;
    auto *tools = page.window.findChild<ConsoleTools *>();
    std::unique_ptr<FileSizeLimit> limit;
    // Set only after the window is filled and lifted right after the save, so that the limit
    // covers nothing but the save.
    if (where == "sizeLimit") {
        limit = std::make_unique<FileSizeLimit>(16 * 1024);
        QVERIFY(limit->isSet());
    }
    QVERIFY(!tools->save(false, path));
    limit.reset();
    QCOMPARE(closer.texts.size(), 1);
    const QString said = closer.texts.front();
    // The box must name the full path as well as the cause, so the user can tell which file was
    // not written.
    QVERIFY2(said.startsWith("The console could not be saved to " + path + ": ") &&
                 said.contains(reason),
             qPrintable(said));
    QVERIFY(!QFile::exists(path));
    // Hidden files are listed too, so a partly written file under a temporary name would also be
    // found.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_ConsoleTools::shouldLeaveNoFileWhenASaveIsCancelled()
{
    QStringList lines;
    // About 45 bytes a line, some 18 MB in all, so that the save lasts long enough to be cancelled
    // on the way.
    for (int i = 0; i < 400000; ++i)
        lines.append(
            QStringLiteral("LEVEL%1: temp:%2 humi: 650 and more text").arg(i % 5 + 1).arg(i));
    ConsolePage page(lines);
    QTemporaryDir dir;
    const QString path = dir.filePath("console.txt");
    // With an interval of 0 it fires whenever events are handled, so the cancel comes as soon as
    // the save lets events through.
    QTimer cancel;
    int looked = 0;
    connect(&cancel, &QTimer::timeout, [&] {
        ++looked;
        // Null until the save has put up its progress dialog; until then a tick only counts.
        if (auto *progress = page.window.findChild<QProgressDialog *>("SaveProgress"))
            progress->cancel();
    });
    cancel.start(0);
    auto *tools = page.window.findChild<ConsoleTools *>();
    QVERIFY(!tools->save(false, path));
    // The timer was started just before the save, so a tick proves that events were handled while
    // it ran; a frozen window would leave this at 0.
    QVERIFY(looked > 0);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Supplies main() with the QApplication that the widgets need, and runs the test slots in the
// order they are declared.
QTEST_MAIN(tst_ConsoleTools)
#include "tst_ConsoleTools.moc"

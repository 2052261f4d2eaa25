// The raw console as a log view: following the end, the user's place when
// scrolled up, selection and copy of exactly what was received, wrapping,
// visible control characters, and line access after millions of lines.
#include "RawConsole.h"

#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

namespace
{
struct Fixture {
    RawConsole console;
    Fixture()
    {
        console.resize(400, 300);
        console.show();
    }
    void append(int count, const QString &prefix = "line ")
    {
        for (int i = 0; i < count; ++i)
            console.appendLine(prefix + QString::number(console.lineCount()));
        console.flushAppends();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(&console, Qt::Key(key), modifiers);
    }
};
} // namespace

class tst_RawConsole : public QObject
{
    Q_OBJECT
private slots:
    void shouldFollowTheNewestLine();
    void shouldReachLinesBeforeALongWrappedLine();
    void shouldKeepThePlaceWhenScrolledUp();
    void shouldCatchUpWhenShownAgain_data();
    void shouldCatchUpWhenShownAgain();
    void shouldScrollWithKeys_data();
    void shouldScrollWithKeys();
    void shouldCopyWhatWasReceived();
    void shouldCopyAMouseSelection();
    void shouldWrapLongLinesWithinTheWidth_data();
    void shouldWrapLongLinesWithinTheWidth();
    void shouldDrawControlCharactersVisibly();
    void shouldKeepMillionsOfLines();
    void shouldLeaveEnterToTheWindow();
    void shouldShowTheSameWhenMovingRowsAsWhenRepainting();
    void shouldLeaveTheScrollBarAloneWhileFollowing();
};

void tst_RawConsole::shouldFollowTheNewestLine()
{
    Fixture f;
    f.append(1000);
    QVERIFY(f.console.isFollowingEnd());
    f.append(10);
    QVERIFY(f.console.isFollowingEnd());
    QVERIFY(QTest::qWaitForWindowExposed(&f.console));
    const QImage shot = f.console.viewport()->grab().toImage();
    // The newest line is painted at the bottom: the last row is not background.
    const QColor background = f.console.palette().color(QPalette::Base);
    bool inkAtBottom = false;
    for (int y = shot.height() - 14; y < shot.height(); ++y)
        for (int x = 0; x < 60 && !inkAtBottom; ++x)
            inkAtBottom = shot.pixelColor(x, y) != background;
    QVERIFY(inkAtBottom);
}

void tst_RawConsole::shouldKeepThePlaceWhenScrolledUp()
{
    Fixture f;
    f.append(1000);
    f.console.verticalScrollBar()->setValue(100);
    f.append(500);
    QCOMPARE(f.console.verticalScrollBar()->value(), 100);
    QVERIFY(!f.console.isFollowingEnd());
    f.key(Qt::Key_End, Qt::ControlModifier);
    QVERIFY(f.console.isFollowingEnd());
    f.append(5);
    QVERIFY(f.console.isFollowingEnd());
}

// A console on a page not shown stores every line but leaves its view alone
// until it is shown again.
void tst_RawConsole::shouldCatchUpWhenShownAgain_data()
{
    QTest::addColumn<bool>("following");
    QTest::newRow("following the end") << true;
    QTest::newRow("scrolled up") << false;
}

void tst_RawConsole::shouldCatchUpWhenShownAgain()
{
    QFETCH(bool, following);
    Fixture f;
    f.append(1000);
    QScrollBar *bar = f.console.verticalScrollBar();
    if (!following)
        bar->setValue(100);
    const int maximumBefore = bar->maximum();
    f.console.hide();
    f.append(500);
    QCOMPARE(f.console.lineCount(), qsizetype(1500));
    f.console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.console));
    QCOMPARE(bar->maximum(), maximumBefore + 500);
    QCOMPARE(f.console.isFollowingEnd(), following);
    QCOMPARE(bar->value(), following ? bar->maximum() : 100);
    f.append(5);
    QCOMPARE(f.console.isFollowingEnd(), following);
}

void tst_RawConsole::shouldScrollWithKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("direction"); // -1 up, +1 down, 0 to the top
    QTest::newRow("pageUp") << int(Qt::Key_PageUp) << 0 << -1;
    QTest::newRow("arrowUp") << int(Qt::Key_Up) << 0 << -1;
    QTest::newRow("ctrlHome") << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0;
}

void tst_RawConsole::shouldScrollWithKeys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, direction);
    Fixture f;
    f.append(1000);
    const int end = f.console.verticalScrollBar()->value();
    f.key(key, Qt::KeyboardModifiers(modifiers));
    const int now = f.console.verticalScrollBar()->value();
    if (direction == 0)
        QCOMPARE(now, 0);
    else
        QVERIFY(now < end);
    f.key(key == Qt::Key_PageUp ? Qt::Key_PageDown : Qt::Key_Down);
    if (direction != 0)
        QCOMPARE(f.console.verticalScrollBar()->value(), end);
}

void tst_RawConsole::shouldCopyWhatWasReceived()
{
    Fixture f;
    const QString controls =
        QString("a") + QChar(0) + QChar(1) + QChar(0x7F) + QChar(0x85) + QChar(233) + "z";
    f.console.appendLine(controls);
    f.console.appendLine(u"second");
    f.console.flushAppends();
    f.key(Qt::Key_A, Qt::ControlModifier);
    f.key(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), controls + "\nsecond");
}

void tst_RawConsole::shouldCopyAMouseSelection()
{
    Fixture f;
    f.append(3, "row ");
    f.console.verticalScrollBar()->setValue(0);
    QVERIFY(QTest::qWaitForWindowExposed(&f.console));
    f.console.viewport()->repaint();
    QWidget *view = f.console.viewport();
    const int rowHeight = f.console.fontMetrics().height();
    // From the very start of the first row to past the end of the second.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(0, rowHeight / 2));
    QTest::mouseMove(view, QPoint(view->width() - 2, rowHeight + rowHeight / 2));
    QTest::mouseRelease(view, Qt::LeftButton, {},
                        QPoint(view->width() - 2, rowHeight + rowHeight / 2));
    QCOMPARE(f.console.selectedText(), "row 0\nrow 1");
}

void tst_RawConsole::shouldWrapLongLinesWithinTheWidth_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("breaksAtBlanks");
    QTest::newRow("words") << QString("word ").repeated(200) << true;
    QTest::newRow("oneLongWord") << QString(1000, u'x') << false;
}

void tst_RawConsole::shouldWrapLongLinesWithinTheWidth()
{
    QFETCH(QString, line);
    QFETCH(bool, breaksAtBlanks);
    Fixture f;
    f.console.appendLine(line);
    f.console.flushAppends();
    const auto rows = f.console.wrapRows(0);
    QVERIFY(rows.size() > 1);
    QCOMPARE(rows.front().first, 0);
    QCOMPARE(rows.back().second, line.size());
    const QFontMetricsF metrics(f.console.font());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            QCOMPARE(rows[i].first, rows[i - 1].second); // nothing lost between rows
        const QString row = line.mid(rows[i].first, rows[i].second - rows[i].first);
        QVERIFY(metrics.horizontalAdvance(row.trimmed()) <= f.console.viewport()->width());
        if (breaksAtBlanks && i + 1 < rows.size())
            QVERIFY(row.endsWith(u' '));
    }
}

void tst_RawConsole::shouldDrawControlCharactersVisibly()
{
    QCOMPARE(RawConsole::controlCodeLabel(0), "00");
    QCOMPARE(RawConsole::controlCodeLabel(0x9B), "9B");
    QVERIFY(RawConsole::isControlCode(0x7F) && RawConsole::isControlCode(0x85));
    QVERIFY(!RawConsole::isControlCode(' ') && !RawConsole::isControlCode(0xA0));
    // A line of nothing but NUL bytes, and one of soft hyphens, leave ink on the screen.
    for (const QString &line : {QString(8, QChar(0)), QString(8, QChar(0xAD))}) {
        Fixture f;
        f.console.appendLine(line);
        f.console.flushAppends();
        const QImage shot = f.console.viewport()->grab().toImage();
        const QColor background = f.console.palette().color(QPalette::Base);
        int ink = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < shot.width(); ++x)
                ink += shot.pixelColor(x, y) != background;
        QVERIFY2(ink > 20, qPrintable(QString::number(ink)));
    }
}

void tst_RawConsole::shouldKeepMillionsOfLines()
{
    RawConsole console;
    const int count = 2'000'000;
    for (int i = 0; i < count; ++i)
        console.appendLine(QStringLiteral("LEVEL%1: temp:%2 humi: 600").arg(i % 5 + 1).arg(i));
    console.flushAppends();
    QCOMPARE(console.lineCount(), count);
    QCOMPARE(console.line(0), "LEVEL1: temp:0 humi: 600");
    QCOMPARE(console.line(1'234'567), "LEVEL3: temp:1234567 humi: 600");
    QCOMPARE(console.line(count - 1), "LEVEL5: temp:1999999 humi: 600");
    QCOMPARE(console.line(count), QString());
    QVERIFY(console.store().memoryUsed() < size_t(count) * 64);
}

void tst_RawConsole::shouldLeaveEnterToTheWindow()
{
    Fixture f;
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&f.console, &enter);
    QVERIFY(!enter.isAccepted());
}

// New lines at the end move the rows on screen up instead of repainting
// them, and the scroll bar repaints only when its look changes; what the
// screen shows must be what a full repaint draws.
void tst_RawConsole::shouldShowTheSameWhenMovingRowsAsWhenRepainting()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.console));
    f.append(40); // a little more than a view: the slider still changes size
    QTest::qWait(50);
    auto screen = [&] {
        return f.console.screen()
            ->grabWindow(f.console.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    for (int step = 0; step < 3; ++step) {
        f.console.appendLine(QStringLiteral("a longer line that wraps: ") +
                             QString("word ").repeated(30));
        f.append(2, "short ");
        QTest::qWait(50);
    }
    const QImage moved = screen();
    f.console.repaint(); // the rows and the scroll bar, drawn afresh
    QTest::qWait(50);
    const QImage repainted = screen();
    QVERIFY(!moved.isNull());
    QCOMPARE(moved, repainted);
}

// Each delivery grows the scroll range. The bar is always shown and, with many
// lines held, looks the same after one more: a delivery must neither repaint
// it nor queue work on the console (such as a check whether to show the bar).
void tst_RawConsole::shouldLeaveTheScrollBarAloneWhileFollowing()
{
    struct Counter : QObject {
        QObject *console = nullptr;
        QObject *bar = nullptr;
        int queued = 0;
        int barPaints = 0;
        bool eventFilter(QObject *object, QEvent *event) override
        {
            queued += object == console && event->type() == QEvent::MetaCall;
            barPaints += object == bar && event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.console));
    f.append(5000);
    QTest::qWait(20);
    counter.console = &f.console;
    counter.bar = f.console.verticalScrollBar();
    f.console.installEventFilter(&counter);
    f.console.verticalScrollBar()->installEventFilter(&counter);
    for (int delivery = 0; delivery < 20; ++delivery) {
        f.append(1);
        QTest::qWait(1);
    }
    QVERIFY(f.console.isFollowingEnd());
    QCOMPARE(f.console.verticalScrollBar()->maximum(),
             5020 - f.console.verticalScrollBar()->pageStep());
    QCOMPARE(counter.queued, 0);
    QCOMPARE(counter.barPaints, 0);
}

// A line that wraps into more rows than the view holds, after a few short
// ones: the short ones can still be scrolled to, and the long one's start.
void tst_RawConsole::shouldReachLinesBeforeALongWrappedLine()
{
    Fixture f;
    f.append(3);
    f.console.appendLine(QString(10000, u'x'));
    f.console.appendLine(u"end");
    f.console.flushAppends();
    QTRY_VERIFY(f.console.verticalScrollBar()->maximum() >= 4); // every line can be a top line
    QVERIFY(f.console.isFollowingEnd());
    f.key(Qt::Key_Home, Qt::ControlModifier);
    QVERIFY(!f.console.isFollowingEnd());
    QCOMPARE(f.console.verticalScrollBar()->value(), 0); // the view starts at line 0
    f.key(Qt::Key_End, Qt::ControlModifier);
    QVERIFY(f.console.isFollowingEnd());
}

QTEST_MAIN(tst_RawConsole)
#include "tst_RawConsole.moc"

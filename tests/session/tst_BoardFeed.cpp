// The feed of a board that may wait: what it hands the board's road, in
// which order, where lines end, and what gives way when the board waits long.
#include "BoardFeed.h"
#include "MemoryStatusBoard.h"

#include <QRegularExpression>
#include <QTest>

namespace
{
class CountedErrors : public ParseErrorSink
{
public:
    void showParseError(const ParseError &) override { ++count; }
    int count = 0;
};

// The board's road with every line kept, so that the test sees the lines
// the board was given.
struct Board {
    QString line, level;
    LineStore lines;
    MemoryStatusBoard board;
    CountedErrors errors;
    ReceivePath path{line, level, lines, board, errors, NumberFormat{u'.'}};

    QStringList given() const
    {
        QStringList all;
        for (qsizetype i = 0; i < lines.size(); ++i)
            all << (lines.isCut(i) ? "cut:" : "") + lines.line(i);
        return all;
    }
};

const QString Break = QStringLiteral("<break>");
} // namespace

class tst_BoardFeed : public QObject
{
    Q_OBJECT
private slots:
    void shouldHandOnLinesInOrder_data();
    void shouldHandOnLinesInOrder();
    void shouldLetTheOldestWholeLinesGiveWay();
    void shouldTakeEverythingWhenFlushed();
};

void tst_BoardFeed::shouldHandOnLinesInOrder_data()
{
    QTest::addColumn<QStringList>("steps"); // received text, or a loss
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one line over two deliveries") << QStringList{"LEVEL1: te", "mp:234\r"}
                                                  << QStringList{"LEVEL1: temp:234"};
    QTest::newRow("a loss ends the pending line")
        << QStringList{"abc", Break, "def\r"} << QStringList{"cut:abc", "def"};
    QTest::newRow("a loss with nothing pending") << QStringList{"x\r", Break, "y\r"}
                                                 << QStringList{"x", "y"};
    QTest::newRow("two losses") << QStringList{"a", Break, "b", Break, "c\r"}
                                << QStringList{"cut:a", "cut:b", "c"};
}

void tst_BoardFeed::shouldHandOnLinesInOrder()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    Board board;
    BoardFeed feed(board.path);
    for (const QString &step : steps) {
        if (step == Break)
            feed.breakLine();
        else
            feed.append(step);
    }
    QTRY_COMPARE(feed.backlog(), 0);
    QTRY_COMPARE(board.given(), expected);
}

// A board held up while more than the backlog's limit arrives gets the
// newest whole lines: no line is made of the ends of two.
void tst_BoardFeed::shouldLetTheOldestWholeLinesGiveWay()
{
    Board board;
    BoardFeed feed(board.path);
    feed.append(QStringLiteral("pending-"));
    QTRY_COMPARE(feed.backlog(), 0); // the board holds an unfinished line
    QByteArray all;
    int sent = 0;
    for (; all.size() < 3 * BoardFeed::BacklogLimit; ++sent)
        all += "line " + QByteArray::number(sent) + "\r";
    // Delivered in odd pieces, while nothing runs the event loop: the board waits.
    for (qsizetype at = 0; at < all.size(); at += 4093)
        feed.append(QString::fromLatin1(all.mid(at, 4093)));
    QVERIFY(feed.backlog() <= BoardFeed::BacklogLimit);
    QVERIFY(feed.backlog() > BoardFeed::BacklogLimit - 64);
    QCOMPARE(feed.dropped() + feed.backlog(), qint64(all.size()));
    QTRY_COMPARE(feed.backlog(), 0);
    QStringList given = board.given();
    QVERIFY(!given.isEmpty());
    QCOMPARE(given.takeFirst(), "cut:pending-"); // ended where text gave way
    for (const QString &line : given)
        QVERIFY2(QRegularExpression("^line \\d+$").match(line).hasMatch(), qPrintable(line));
    QCOMPARE(given.last(), QStringLiteral("line %1").arg(sent - 1));
    const int first = given.first().mid(5).toInt();
    QCOMPARE(given.size(), sent - first); // every line after the first kept
}

void tst_BoardFeed::shouldTakeEverythingWhenFlushed()
{
    Board board;
    BoardFeed feed(board.path);
    QString many;
    for (int i = 0; i < 20000; ++i)
        many += QStringLiteral("line %1\r").arg(i);
    feed.append(many); // more than one slice
    feed.flush();      // at once, with no event loop
    QCOMPARE(feed.backlog(), 0);
    QCOMPARE(board.lines.size(), 20000);
}

QTEST_GUILESS_MAIN(tst_BoardFeed)
#include "tst_BoardFeed.moc"

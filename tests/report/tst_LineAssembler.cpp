// Line assembly on its own: the same lines however the bytes are cut into
// chunks, carriage return as the only line end, line feeds dropped.
#include "LineAssembler.h"

#include <QTest>

class tst_LineAssembler : public QObject
{
    Q_OBJECT
private slots:
    void shouldGiveTheSameLinesForAnyChunking_data();
    void shouldGiveTheSameLinesForAnyChunking();
    void shouldHandTheCallbackTheLineBeforeEmptyingIt();
    void shouldCutALineThatNeverEnds_data();
    void shouldCutALineThatNeverEnds();
};

void tst_LineAssembler::shouldGiveTheSameLinesForAnyChunking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("pending");
    QTest::newRow("crLf") << "a\r\nb\r\n" << QStringList{"a", "b"} << "";
    // The line feeds before each carriage return are dropped, so "a\n\rb\n\r" gives the same two
    // lines as the usual order does.
    QTest::newRow("lfCr") << "a\n\rb\n\r" << QStringList{"a", "b"} << "";
    QTest::newRow("lfInsideLine") << "ab\ncd\r" << QStringList{"abcd"} << "";
    QTest::newRow("manyLineFeeds") << "\n\na\n\n\nb\n\r\n" << QStringList{"ab"} << "";
    // The second carriage return ends a line with nothing in it, and that empty line is still
    // handed on.
    QTest::newRow("twoCrs") << "a\r\r" << QStringList{"a", ""} << "";
    QTest::newRow("unfinished") << "a\rbc" << QStringList{"a"} << "bc";
    // The NUL is added as a QChar because a plain literal would be read as ending there.
    QTest::newRow("nulAnd233") << QString("x") + QChar(0) + QChar(233) + "\r"
                               << QStringList{QString("x") + QChar(0) + QChar(233)} << "";
    QTest::newRow("nothing") << "" << QStringList{} << "";
}

void tst_LineAssembler::shouldGiveTheSameLinesForAnyChunking()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFETCH(QString, pending);
    // The cut runs from 0 up to and including the text's length, so either feed may be empty. The
    // six characters of "a\r\nb\r\n" are split in seven ways, one of them between a carriage
    // return and its line feed.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        QString serialLine;
        QStringList got;
        LineAssembler assembler(serialLine);
        auto collect = [&](const QString &line) { got.append(line); };
        assembler.feed(QStringView(text).first(cut), collect);
        assembler.feed(QStringView(text).sliced(cut), collect);
        QCOMPARE(got, lines);
        QCOMPARE(serialLine, pending);
    }
}

void tst_LineAssembler::shouldHandTheCallbackTheLineBeforeEmptyingIt()
{
    // Text already in the owner's string counts as the start of the line: "kept " and "from
    // before" come out joined, and "next" stays behind as the unfinished line.
    QString serialLine = "kept ";
    QStringList seenInOwner;
    LineAssembler(serialLine).feed(u"from before\rnext", [&](const QString &line) {
        seenInOwner.append(serialLine); // the owner's string still holds the line
        // A failed comparison here leaves only the lambda, so the test runs on. The check of
        // seenInOwner below also proves that the callback ran exactly once.
        QCOMPARE(line, "kept from before");
    });
    QCOMPARE(seenInOwner, QStringList{"kept from before"});
    QCOMPARE(serialLine, "next");
}

namespace
{
// Stands for one handed-on line by its length and whether it was cut at the limit, so that rows
// need not repeat very long texts. The comparison operator is what lets QCOMPARE compare whole
// lists.
struct Piece {
    qsizetype length;
    bool cut;
    bool operator==(const Piece &) const = default;
};
} // namespace
Q_DECLARE_METATYPE(QList<Piece>)

void tst_LineAssembler::shouldCutALineThatNeverEnds_data()
{
    constexpr qsizetype max = LineAssembler::MaxLineLength;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Piece>>("lines");
    QTest::addColumn<qsizetype>("pending");
    QTest::newRow("exactlyTheLimit") << QString(max, u'a') + "\r" << QList<Piece>{{max, false}}
                                     << qsizetype(0);
    // The one character too many forces out a full piece marked as cut; the carriage return then
    // ends the remaining single character as an ordinary line.
    QTest::newRow("oneOverTheLimit") << QString(max + 1, u'a') + "\r"
                                     << QList<Piece>{{max, true}, {1, false}} << qsizetype(0);
    QTest::newRow("neverEnds") << QString(2 * max + 5, u'a') << QList<Piece>{{max, true}, {max, true}}
                               << qsizetype(5);
    // With the line already full, a dropped line feed must not set off a cut.
    QTest::newRow("lineFeedsDoNotCount") << QString(max, u'a') + "\n\n\r"
                                         << QList<Piece>{{max, false}} << qsizetype(0);
    // The second piece is exactly full when the carriage return comes, so it is a normal line and
    // no empty line follows it.
    QTest::newRow("crRightAfterACut") << QString(max + max, u'a') + "\r"
                                      << QList<Piece>{{max, true}, {max, false}} << qsizetype(0);
}

// Whatever the chunks, a line is handed on at the limit, marked as cut, and
// nothing is lost or repeated.
void tst_LineAssembler::shouldCutALineThatNeverEnds()
{
    QFETCH(QString, text);
    QFETCH(QList<Piece>, lines);
    QFETCH(qsizetype, pending);
    for (const qsizetype chunk : {qsizetype(1000), qsizetype(4096), qsizetype(65535),
                                  qsizetype(65537), text.size()}) {
        QString serialLine;
        QList<Piece> got;
        qsizetype characters = 0;
        LineAssembler assembler(serialLine);
        for (qsizetype at = 0; at < text.size(); at += chunk) {
            // The last chunk is shortened to what is left, since sliced() must not reach past the
            // end of the text.
            assembler.feed(QStringView(text).sliced(at, std::min(chunk, text.size() - at)),
                           [&](const QString &line, bool cut) {
                               got.append({line.size(), cut});
                               characters += line.count(u'a');
                           });
        }
        QCOMPARE(got, lines);
        QCOMPARE(serialLine.size(), pending);
        // Only the letter a is counted, because line ends are never kept. In the row neverEnds,
        // two full pieces and the 5 pending characters must add up to the whole text.
        QCOMPARE(characters + serialLine.size(), text.count(u'a'));
    }
}

QTEST_GUILESS_MAIN(tst_LineAssembler)
#include "tst_LineAssembler.moc"

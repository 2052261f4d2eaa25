// Line assembly on its own: the same lines however the bytes are cut into
// chunks, carriage return as the only line end, line feeds dropped.
#include "LineAssembler.h"

#include <QTest>

// Feeds text to a LineAssembler and compares the lines its callback receives, and the rest left in
// the caller's string, with the expected ones. Each data row is replayed for every place where its
// text can be cut in two. A separate test starts from a string that already holds text.
class tst_LineAssembler : public QObject
{
    Q_OBJECT
private slots:
    void shouldGiveTheSameLinesForAnyChunking_data();
    void shouldGiveTheSameLinesForAnyChunking();
    void shouldHandTheCallbackTheLineBeforeEmptyingIt();
};

void tst_LineAssembler::shouldGiveTheSameLinesForAnyChunking_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("pending");
    QTest::newRow("crLf") << "a\r\nb\r\n" << QStringList{"a", "b"} << "";
    QTest::newRow("lfCr") << "a\n\rb\n\r" << QStringList{"a", "b"} << "";
    QTest::newRow("lfInsideLine") << "ab\ncd\r" << QStringList{"abcd"} << "";
    QTest::newRow("manyLineFeeds") << "\n\na\n\n\nb\n\r\n" << QStringList{"ab"} << "";
    // The second CR ends an empty line, which must still be reported.
    QTest::newRow("twoCrs") << "a\r\r" << QStringList{"a", ""} << "";
    QTest::newRow("unfinished") << "a\rbc" << QStringList{"a"} << "bc";
    // The NUL is added as a QChar because a plain C string would end at it.
    QTest::newRow("nulAnd233") << QString("x") + QChar(0) + QChar(233) + "\r"
                               << QStringList{QString("x") + QChar(0) + QChar(233)} << "";
    QTest::newRow("nothing") << "" << QStringList{} << "";
}

void tst_LineAssembler::shouldGiveTheSameLinesForAnyChunking()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QFETCH(QString, pending);
    // Both ends count, so either chunk may be empty: the six characters of "crLf" give seven cuts,
    // one between CR and LF.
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
    QString serialLine = "kept ";
    QStringList seenInOwner;
    LineAssembler(serialLine).feed(u"from before\rnext", [&](const QString &line) {
        seenInOwner.append(serialLine); // the owner's string still holds the line
        // On failure this returns from the lambda only; the checks below still run.
        QCOMPARE(line, "kept from before");
    });
    QCOMPARE(seenInOwner, QStringList{"kept from before"});
    QCOMPARE(serialLine, "next");
}

QTEST_GUILESS_MAIN(tst_LineAssembler)
#include "tst_LineAssembler.moc"

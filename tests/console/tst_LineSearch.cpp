// Finding text in the lines held: forward, backward, around the end, with and
// without case, control characters, and a search that goes in steps.
#include "LineSearch.h"

#include <QTest>

namespace
{
void fill(LineStore &store, const QStringList &lines)
{
    for (const QString &line : lines)
        store.append(line);
}
} // namespace

class tst_LineSearch : public QObject
{
    Q_OBJECT
private slots:
    void shouldFindFromThePlaceGiven_data();
    void shouldFindFromThePlaceGiven();
    void shouldFindTheSameInAnySteps();
    void shouldCountMatchesAndPlaceTheFoundOne_data();
    void shouldCountMatchesAndPlaceTheFoundOne();
};

void tst_LineSearch::shouldFindFromThePlaceGiven_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qsizetype>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<qsizetype>("foundLine"); // -1: not found
    QTest::addColumn<int>("foundStart");
    QTest::addColumn<bool>("wrapped");

    const QStringList report{"LEVEL1: temp:235", "        Back_Heat_On", "LEVEL2: temp:240",
                             "Get_Main_NTC_temp:300"};
    QTest::newRow("forwardFromStart") << report << QByteArray("temp:") << true << qsizetype(0) << 0
                                      << true << qsizetype(0) << 8 << false;
    QTest::newRow("forwardAfterAMatch") << report << QByteArray("temp:") << true << qsizetype(0)
                                        << 13 << true << qsizetype(2) << 8 << false;
    QTest::newRow("forwardWraps") << report << QByteArray("LEVEL1") << true << qsizetype(2) << 0
                                  << true << qsizetype(0) << 0 << true;
    QTest::newRow("backward") << report << QByteArray("temp:") << true << qsizetype(2) << 8 << false
                              << qsizetype(0) << 8 << false;
    QTest::newRow("backwardWraps") << report << QByteArray("NTC") << true << qsizetype(1) << 0
                                   << false << qsizetype(3) << 9 << true;
    QTest::newRow("caseMatters") << report << QByteArray("back_heat") << true << qsizetype(0) << 0
                                 << true << qsizetype(-1) << 0 << false;
    QTest::newRow("caseIgnored") << report << QByteArray("back_heat") << false << qsizetype(0) << 0
                                 << true << qsizetype(1) << 8 << false;
    QTest::newRow("latin1LettersFold")
        << QStringList{"x", QString("r") + QChar(0xC9) + "sum" + QChar(0xC9)}
        << QByteArray("\xE9sum\xE9") << false << qsizetype(0) << 0 << true << qsizetype(1) << 1
        << false;
    QTest::newRow("controlCharacters")
        << QStringList{"a", QString("x") + QChar(0) + QChar(0x1B) + "[1m"}
        << QByteArray("\0\x1B[", 3) << true << qsizetype(0) << 0 << true << qsizetype(1) << 1
        << false;
    QTest::newRow("onlyMatchIsTheCurrentOne")
        << QStringList{"a", "needle", "b"} << QByteArray("needle") << true << qsizetype(1) << 6
        << true << qsizetype(1) << 0 << true;
    QTest::newRow("nothingHeld") << QStringList{} << QByteArray("x") << true << qsizetype(0) << 0
                                 << true << qsizetype(-1) << 0 << false;
}

void tst_LineSearch::shouldFindFromThePlaceGiven()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, needle);
    QFETCH(bool, matchCase);
    QFETCH(qsizetype, line);
    QFETCH(int, column);
    QFETCH(bool, forward);
    QFETCH(qsizetype, foundLine);
    QFETCH(int, foundStart);
    QFETCH(bool, wrapped);
    LineStore store;
    fill(store, lines);
    LineSearch search;
    search.start(store, needle, matchCase, line, column, forward);
    QVERIFY(search.step(store, 1000));
    QCOMPARE(search.match().line, foundLine);
    if (foundLine >= 0) {
        QCOMPARE(search.match().start, foundStart);
        QCOMPARE(search.match().length, int(needle.size()));
        QCOMPARE(search.wrapped(), wrapped);
    }
}

// A search in steps of one line finds what one step finds, and lines added
// while it runs are not looked at.
void tst_LineSearch::shouldFindTheSameInAnySteps()
{
    LineStore store;
    for (int i = 0; i < 5000; ++i)
        store.append(QStringLiteral("LEVEL%1: temp:%2").arg(i % 5 + 1).arg(i));
    LineSearch search;
    search.start(store, "temp:4321", true, 10, 0, true);
    int steps = 0;
    while (!search.step(store, 7)) {
        store.append(u"late temp:4321 added while searching");
        ++steps;
    }
    QVERIFY(steps > 100);
    QCOMPARE(search.match().line, 4321);
    search.start(store, "added while", true, 0, 0, true);
    QVERIFY(search.step(store, 100000));
    QCOMPARE(search.match().line, 5000); // now held, so found
}

void tst_LineSearch::shouldCountMatchesAndPlaceTheFoundOne_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qsizetype>("foundLine");
    QTest::addColumn<int>("foundStart");
    QTest::addColumn<qsizetype>("total");
    QTest::addColumn<qsizetype>("ordinal");
    const QStringList lines{"temp:1 temp:2", "none", "TEMP:3"};
    QTest::newRow("secondOfALine") << lines << QByteArray("temp:") << false << qsizetype(0) << 7
                                   << qsizetype(3) << qsizetype(2);
    QTest::newRow("lastLine") << lines << QByteArray("temp:") << false << qsizetype(2) << 0
                              << qsizetype(3) << qsizetype(3);
    QTest::newRow("caseMatters") << lines << QByteArray("temp:") << true << qsizetype(0) << 0
                                 << qsizetype(2) << qsizetype(1);
    // Going from one match to the next never finds overlapping ones.
    QTest::newRow("noOverlaps") << QStringList{"aaaaa"} << QByteArray("aa") << true << qsizetype(0)
                                << 2 << qsizetype(2) << qsizetype(2);
    QTest::newRow("notAMatchStart") << QStringList{"aaaaa"} << QByteArray("aa") << true
                                    << qsizetype(0) << 1 << qsizetype(2) << qsizetype(0);
}

void tst_LineSearch::shouldCountMatchesAndPlaceTheFoundOne()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, needle);
    QFETCH(bool, matchCase);
    QFETCH(qsizetype, foundLine);
    QFETCH(int, foundStart);
    QFETCH(qsizetype, total);
    QFETCH(qsizetype, ordinal);
    LineStore store;
    for (const QString &line : lines)
        store.append(line);
    MatchCount count;
    count.start(store, needle, matchCase, {foundLine, foundStart, int(needle.size())});
    int steps = 0;
    while (!count.step(store, 1)) // a line a step: the count carries over between steps
        ++steps;
    QCOMPARE(steps, int(lines.size()) - 1);
    QCOMPARE(count.total(), total);
    QCOMPARE(count.ordinal(), ordinal);
}

QTEST_GUILESS_MAIN(tst_LineSearch)
#include "tst_LineSearch.moc"

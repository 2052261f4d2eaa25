// The console's store of lines: every line back byte for byte with its cut
// flag, across chunk boundaries and after compression, read in order, in
// random order or by ranges, with the cache of plain chunks evicting and
// reloading.
#include "LineStore.h"

#include <QTest>

#include <algorithm>
#include <numeric>
#include <random>

namespace
{
struct Lines {
    QList<QByteArray> text;
    QList<bool> cut;
    void add(const QByteArray &line, bool isCut = false)
    {
        text.append(line);
        cut.append(isCut);
    }
};

void fill(LineStore &store, const Lines &lines)
{
    for (qsizetype i = 0; i < lines.text.size(); ++i)
        store.append(QString::fromLatin1(lines.text[i]), lines.cut[i]);
}

// Report-like text, as the device sends it.
QByteArray reportLine(qsizetype i)
{
    return QStringLiteral("LEVEL%1: temp:%2 humi: %3 Fan %4")
        .arg(i % 5 + 1)
        .arg(220 + i % 97)
        .arg(500 + i % 251)
        .arg(i % 7 ? "off" : "on")
        .toLatin1();
}

Lines emptyLines()
{
    Lines lines;
    for (qsizetype i = 0; i < 3 * LineStore::ChunkLines + 5; ++i)
        lines.add({}, i % 3 == 0);
    return lines;
}

// Every byte, NUL and 128 to 255 included, at every place in a line.
Lines everyByte()
{
    Lines lines;
    for (int i = 0; i < 6000; ++i) {
        QByteArray line(256 + i % 7, '\0');
        for (qsizetype j = 0; j < line.size(); ++j)
            line[j] = char((i + j) % 256);
        lines.add(line);
    }
    return lines;
}

Lines longerThanAChunk()
{
    Lines lines;
    const qsizetype longLength = qsizetype(LineStore::ChunkBytes) * 2 + 17;
    for (int i = 0; i < 100; ++i)
        lines.add(reportLine(i));
    lines.add(QByteArray(longLength, 'x'));
    lines.add(QByteArray(longLength + 1, 'y'), true); // two in a row
    lines.add(reportLine(100));
    lines.add(QByteArray(qsizetype(LineStore::ChunkBytes), 'z')); // exactly a chunk
    for (int i = 0; i < 100; ++i)
        lines.add(reportLine(i));
    return lines;
}

// Lines as long as the longest kept whole, each cut but the last of a run.
Lines cutLines()
{
    Lines lines;
    for (int i = 0; i < 40; ++i) {
        QByteArray line(65536, 'a');
        line[i] = 'b';
        lines.add(line, i % 4 != 3);
    }
    return lines;
}

// Chunks filled to the last byte: 256 lines of 1 KiB each.
Lines exactlyFullChunks(int chunks = 5)
{
    Lines lines;
    for (int i = 0; i < 256 * chunks; ++i)
        lines.add(QByteArray(1024, char('A' + i % 26)), i % 256 == 255);
    return lines;
}

Lines randomLines()
{
    std::mt19937 random(7);
    Lines lines;
    for (int i = 0; i < 3000; ++i) {
        QByteArray line(qsizetype(random() % 2000), '\0');
        for (char &c : line)
            c = char(random() % 256);
        lines.add(line, random() % 5 == 0);
    }
    return lines;
}

Lines reportLines()
{
    Lines lines;
    for (int i = 0; i < 60000; ++i)
        lines.add(reportLine(i));
    return lines;
}

void checkLine(const LineStore &store, const Lines &lines, qsizetype i)
{
    const bool cut = store.isCut(i); // before the view: it lasts until the next call
    QCOMPARE(store.bytes(i).toByteArray(), lines.text[i]);
    QCOMPARE(cut, lines.cut[i]);
}
} // namespace

Q_DECLARE_METATYPE(Lines)

class tst_LineStore : public QObject
{
    Q_OBJECT
private slots:
    void shouldGiveBackEveryLineExactly_data();
    void shouldGiveBackEveryLineExactly();
    void shouldVisitRangesInOrder_data();
    void shouldVisitRangesInOrder();
    void shouldStopVisitingWhenAsked();
    void shouldAnswerNothingOutsideTheLines();
    void shouldDecompressOnlyWhatTheCacheLacks();
    void shouldKeepFinishedChunksCompressed();
};

void tst_LineStore::shouldGiveBackEveryLineExactly_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QString>("order");
    QTest::addColumn<qsizetype>("minChunks"); // compressed, so the case reaches decompression
    const struct {
        const char *name;
        Lines lines;
        qsizetype minChunks;
    } cases[] = {
        {"emptyLines", emptyLines(), 3},
        {"everyByte", everyByte(), 5},
        {"longerThanAChunk", longerThanAChunk(), 3},
        {"cutLines", cutLines(), 9},
        {"exactlyFullChunks", exactlyFullChunks(), 4},
        {"randomLines", randomLines(), 10},
        {"reportText", reportLines(), 5},
    };
    for (const auto &c : cases) {
        for (const char *order : {"inOrder", "randomOrder", "visited"})
            QTest::addRow("%s %s", c.name, order) << c.lines << QString(order) << c.minChunks;
    }
}

void tst_LineStore::shouldGiveBackEveryLineExactly()
{
    QFETCH(Lines, lines);
    QFETCH(QString, order);
    QFETCH(qsizetype, minChunks);
    LineStore store;
    fill(store, lines);
    QCOMPARE(store.size(), lines.text.size());
    QVERIFY2(store.compressedChunks() >= minChunks,
             qPrintable(QString::number(store.compressedChunks())));
    if (order == "visited") {
        qsizetype visited = 0;
        const qsizetype stopped =
            store.forEachLine(0, store.size(), [&](qsizetype i, QByteArrayView bytes, bool cut) {
                if (i != visited || bytes != lines.text[i] || cut != lines.cut[i])
                    return false;
                ++visited;
                return true;
            });
        QCOMPARE(stopped, store.size());
        QCOMPARE(visited, store.size());
        return;
    }
    std::vector<qsizetype> indexes(std::size_t(store.size()));
    std::iota(indexes.begin(), indexes.end(), 0);
    if (order == "randomOrder")
        std::shuffle(indexes.begin(), indexes.end(), std::mt19937(11));
    for (const qsizetype i : indexes) {
        checkLine(store, lines, i);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("line %1").arg(i)));
    }
}

void tst_LineStore::shouldVisitRangesInOrder_data()
{
    QTest::addColumn<qsizetype>("first");
    QTest::addColumn<qsizetype>("last");
    const qsizetype perChunk = 256; // lines of exactlyFullChunks()
    QTest::newRow("oneLine") << qsizetype(3) << qsizetype(4);
    QTest::newRow("withinAChunk") << qsizetype(10) << qsizetype(200);
    QTest::newRow("acrossABoundary") << perChunk - 5 << perChunk + 5;
    QTest::newRow("wholeChunks") << perChunk << 3 * perChunk;
    QTest::newRow("intoTheNewestChunk") << 4 * perChunk - 3 << 5 * perChunk;
    QTest::newRow("empty") << qsizetype(100) << qsizetype(100);
    QTest::newRow("clampedAtBothEnds") << qsizetype(-50) << qsizetype(1'000'000);
}

void tst_LineStore::shouldVisitRangesInOrder()
{
    QFETCH(qsizetype, first);
    QFETCH(qsizetype, last);
    const Lines lines = exactlyFullChunks();
    LineStore store;
    fill(store, lines);
    const qsizetype from = std::max<qsizetype>(first, 0), to = std::min(last, store.size());
    QList<qsizetype> visited;
    bool right = true;
    const qsizetype stopped =
        store.forEachLine(first, last, [&](qsizetype i, QByteArrayView bytes, bool cut) {
            visited.append(i);
            right = right && bytes == lines.text[i] && cut == lines.cut[i];
            return true;
        });
    QCOMPARE(stopped, to);
    QList<qsizetype> expected(std::max<qsizetype>(0, to - from));
    std::iota(expected.begin(), expected.end(), from);
    QCOMPARE(visited, expected);
    QVERIFY(right);
}

void tst_LineStore::shouldStopVisitingWhenAsked()
{
    const Lines lines = exactlyFullChunks();
    LineStore store;
    fill(store, lines);
    qsizetype calls = 0;
    const qsizetype stopped = store.forEachLine(100, store.size(), [&](qsizetype i, auto, bool) {
        ++calls;
        return i != 700;
    });
    QCOMPARE(stopped, qsizetype(700));
    QCOMPARE(calls, qsizetype(601));
}

void tst_LineStore::shouldAnswerNothingOutsideTheLines()
{
    LineStore store;
    QCOMPARE(store.bytes(0).size(), 0);
    store.append(u"only", true);
    for (const qsizetype i : {qsizetype(-1), qsizetype(1), qsizetype(1) << 40}) {
        QCOMPARE(store.bytes(i).size(), 0);
        QVERIFY(store.line(i).isNull());
        QVERIFY(!store.isCut(i));
    }
    QCOMPARE(store.line(0), "only");
    QVERIFY(store.isCut(0));
}

// Reading inside the cached chunks decompresses nothing; reading more chunks
// than the cache holds, round and round, reloads each one and still gives
// every line back; a range is decompressed once per chunk.
void tst_LineStore::shouldDecompressOnlyWhatTheCacheLacks()
{
    const Lines lines = exactlyFullChunks(LineStore::CachedChunks + 3); // 256 lines a chunk
    LineStore store;
    fill(store, lines);
    const qsizetype chunks = store.compressedChunks();
    QCOMPARE(chunks, qsizetype(LineStore::CachedChunks + 2));

    checkLine(store, lines, 0);
    const std::size_t afterFirst = store.chunkLoads();
    for (qsizetype i = 0; i < 256; ++i)
        checkLine(store, lines, i);
    QCOMPARE(store.chunkLoads(), afterFirst);

    // Once round, cycling through one chunk more than the cache holds misses
    // every time.
    const qsizetype cycle = LineStore::CachedChunks + 1;
    std::size_t beforeCycling = 0;
    for (int round = 0; round < 4; ++round) {
        if (round == 1)
            beforeCycling = store.chunkLoads();
        for (qsizetype chunk = 0; chunk < cycle; ++chunk)
            checkLine(store, lines, chunk * 256 + round);
    }
    QCOMPARE(store.chunkLoads(), beforeCycling + 3 * std::size_t(cycle));

    const std::size_t beforeVisit = store.chunkLoads();
    store.forEachLine(0, store.size(), [](qsizetype, QByteArrayView, bool) { return true; });
    QVERIFY(store.chunkLoads() - beforeVisit <= std::size_t(chunks));
}

// Report text held in many chunks takes a small part of its size: the
// finished chunks are held compressed, not as text.
void tst_LineStore::shouldKeepFinishedChunksCompressed()
{
    LineStore store;
    qsizetype text = 0, i = 0;
    auto appendUpTo = [&](qsizetype bytes) {
        for (; text < bytes; ++i) {
            const QByteArray line = reportLine(i);
            store.append(QString::fromLatin1(line));
            text += line.size();
        }
    };
    appendUpTo(4 << 20);
    const std::size_t before = store.memoryUsed();
    const qsizetype textBefore = text;
    appendUpTo(24 << 20);
    const std::size_t grown = store.memoryUsed() - before;
    QVERIFY2(
        grown < std::size_t(text - textBefore) / 4,
        qPrintable(QStringLiteral("%1 bytes for %2 of text").arg(grown).arg(text - textBefore)));
    QCOMPARE(store.bytes(i - 1).toByteArray(), reportLine(i - 1));
    QCOMPARE(store.bytes(12345).toByteArray(), reportLine(12345));
}

QTEST_GUILESS_MAIN(tst_LineStore)
#include "tst_LineStore.moc"

// The history of a row's fields over a stretch of time as the reading log's
// own CSV: the very bytes the log wrote for those changes, only those whose
// time is within the range (its edges included), oldest first, across packed
// and compressed blocks.
#include "HistoryCsv.h"
#include "ReadingLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>

using boardfields::FieldId;

namespace
{
constexpr qint64 T0 = 1'765'800'000'000;

// Passes the history's changes on to the log, noting each one's field and
// time: the log's rows, in order, are these changes.
struct ChangeSpy : ReadingListener {
    ReadingListener *next = nullptr;
    qint64 time = 0;
    std::vector<std::pair<qint64, FieldId>> changes;

    void beginWrites(qint64 msecs) override
    {
        time = msecs;
        next->beginWrites(msecs);
    }
    void readingWritten(FieldId field, double value) override
    {
        changes.emplace_back(time, field);
        next->readingWritten(field, value);
    }
    void markWritten(FieldId field, bool on) override
    {
        changes.emplace_back(time, field);
        next->markWritten(field, on);
    }
    void textWritten(FieldId field, QStringView text) override
    {
        changes.emplace_back(time, field);
        next->textWritten(field, text);
    }
    void endWrites() override { next->endWrites(); }
};

std::span<const FieldId> level3()
{
    return boardfields::rows()[4].fields;
}

// A device's deliveries to the history, `count` of them a second apart,
// with the log of its changes beside it: LEVEL3's fields change at their own
// paces (a text with what CSV must quote or guard, readings that are no whole
// number of tenths), a field of another row changes too, and monitoring
// stops now and then (a value written again afterwards is a change).
struct Recording {
    QTemporaryDir dir;
    ReadingHistory history;
    ChangeSpy spy;
    QList<QByteArray> logRows; // without the header, each with its line feed

    explicit Recording(int count)
    {
        const QString path = dir.filePath("log.csv");
        {
            ReadingLog log(path, {});
            spy.next = &log;
            history.setChangeListener(&spy);
            // The device's text: one character per byte.
            const QString texts[] = {
                "12:30", "1,5 h", "say \"hi\"", "=1+2", QString::fromLatin1("\xE9t\xE9 20\xB0"),
                ""};
            for (int i = 0; i < count; ++i) {
                history.beginWrites(T0 + i * 1000LL);
                const FieldId *f =
                    level3().data(); // temp, humidity, heater temp, fan, heater, text
                history.readingWritten(f[0], 20 + (i % 97) / 10.0);
                history.readingWritten(boardfields::MainTemperature, i % 13);
                history.readingWritten(f[1], 50 + (i / 3 % 50) / 2.0);
                history.readingWritten(f[2], i % 11 == 0 ? 1e15 : 0.25 * (i / 4 % 9));
                history.markWritten(f[3], i / 5 % 2);
                history.markWritten(f[4], i / 17 % 2);
                history.textWritten(f[5], texts[i / 7 % 6]);
                history.endWrites();
                if (i % 50 == 49)
                    history.interrupt();
            }
            history.setChangeListener(nullptr);
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("the reading log is not there");
        logRows = file.readAll().split('\n');
        logRows.removeFirst(); // the header
        logRows.removeLast();  // after the last line feed
        if (logRows.size() != qsizetype(spy.changes.size()))
            qFatal("the log has not one row per change");
        for (QByteArray &row : logRows)
            row += '\n';
    }

    // The log's rows of `fields` within from..to, ordered by time and then
    // by the order the fields are given in.
    QByteArray expected(std::span<const FieldId> fields, qint64 from, qint64 to) const
    {
        struct Row {
            qint64 time;
            std::ptrdiff_t fieldIndex;
            QByteArray bytes;
        };
        std::vector<Row> rows;
        for (std::size_t i = 0; i < spy.changes.size(); ++i) {
            const auto [time, field] = spy.changes[i];
            const auto at = std::find(fields.begin(), fields.end(), field);
            if (at != fields.end() && time >= from && time <= to)
                rows.push_back({time, at - fields.begin(), logRows[qsizetype(i)]});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            return a.time != b.time ? a.time < b.time : a.fieldIndex < b.fieldIndex;
        });
        QByteArray all = ReadingCsv::Header.toByteArray();
        for (const Row &row : rows)
            all += row.bytes;
        return all;
    }
};
} // namespace

class tst_HistoryCsv : public QObject
{
    Q_OBJECT
private slots:
    void shouldWriteWhatTheLogWroteWithinTheRange_data();
    void shouldWriteWhatTheLogWroteWithinTheRange();
};

void tst_HistoryCsv::shouldWriteWhatTheLogWroteWithinTheRange_data()
{
    QTest::addColumn<int>("deliveries");
    QTest::addColumn<qint64>("from"); // ms after the first delivery
    QTest::addColumn<qint64>("to");
    QTest::addColumn<bool>("reversed"); // the fields asked for in the other order
    QTest::addColumn<int>("leastRows");

    // 20,000 deliveries fill several compressed blocks of the temperature.
    for (int deliveries : {60, 20'000}) {
        const qint64 last = (deliveries - 1) * 1000LL;
        const QByteArray n = QByteArray::number(deliveries);
        QTest::newRow(n + " all") << deliveries << -1LL << last + 1 << false << deliveries;
        QTest::newRow(n + " edgesIncluded") << deliveries << 7000LL << last - 3000 << false << 10;
        QTest::newRow(n + " edgesExcluded") << deliveries << 7001LL << last - 3001 << false << 10;
        QTest::newRow(n + " oneInstant") << deliveries << 35'000LL << 35'000LL << false << 1;
        QTest::newRow(n + " betweenDeliveries") << deliveries << 35'001LL << 35'999LL << false << 0;
        QTest::newRow(n + " beforeAll") << deliveries << -5000LL << -1LL << false << 0;
        QTest::newRow(n + " afterAll") << deliveries << last + 1 << last + 9000 << false << 0;
        QTest::newRow(n + " backwards") << deliveries << 9000LL << 3000LL << false << 0;
        QTest::newRow(n + " otherFieldOrder") << deliveries << 0LL << last << true << deliveries;
    }
}

void tst_HistoryCsv::shouldWriteWhatTheLogWroteWithinTheRange()
{
    QFETCH(int, deliveries);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(bool, reversed);
    QFETCH(int, leastRows);
    static std::map<int, std::unique_ptr<Recording>> recordings; // one per length, made once
    std::unique_ptr<Recording> &recording = recordings[deliveries];
    if (!recording)
        recording = std::make_unique<Recording>(deliveries);

    std::vector<FieldId> fields(level3().begin(), level3().end());
    if (reversed)
        std::reverse(fields.begin(), fields.end());
    const QByteArray written = historycsv::rows(recording->history, fields, T0 + from, T0 + to);
    const QByteArray expected = recording->expected(fields, T0 + from, T0 + to);
    QVERIFY(written.count('\n') >= leastRows + 1);
    if (written != expected) {
        // The first row that differs, to see why.
        const QList<QByteArray> got = written.split('\n'), want = expected.split('\n');
        qsizetype i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i])
            ++i;
        QFAIL(qPrintable(
            QStringLiteral("row %1 of %2 (%3 expected): %4 instead of %5")
                .arg(i)
                .arg(got.size())
                .arg(want.size())
                .arg(QString::fromUtf8(got.value(i)), QString::fromUtf8(want.value(i)))));
    }
}

QTEST_GUILESS_MAIN(tst_HistoryCsv)
#include "tst_HistoryCsv.moc"

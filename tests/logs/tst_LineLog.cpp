// The timestamped line log: exact bytes with each line's receive time, only
// ever appended to, written without being asked, a failure told once, never
// a cut line left in the file, and a pause while the disk is nearly full.
#include "Exception.h"
#include "LineLog.h"
#include "LogTarget.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>
#include <limits>

namespace
{
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

const QDateTime Received(QDate(2026, 12, 15), QTime(11, 2, 3, 456), Qt::OffsetFromUTC, 3600);
const QByteArray Stamp = "2026-12-15T11:02:03.456+01:00\t";

// Deliveries of a hundred lines each, flushed every fifth; returns the
// lines as the file is to hold them.
QByteArray deliver(LineLog &log, int deliveries, QStringView line)
{
    QByteArray handed;
    for (int delivery = 0; delivery < deliveries; ++delivery) {
        log.beginDelivery(Received);
        for (int i = 0; i < 100; ++i) {
            log.append(line);
            handed += Stamp + line.toLatin1() + '\n';
        }
        log.endDelivery();
        if (delivery % 5 == 4)
            log.flush();
    }
    log.flush();
    return handed;
}

const QString CannotWrite = QStringLiteral("The line log %1 cannot be written: %2.\n"
                                           "Lines are no longer logged; monitoring goes on.");
const QString Resumed = QStringLiteral("The line log %1 goes on: its disk has room again. Lines "
                                       "that came while it was paused are in it.");
const QString ResumedWithLoss = QStringLiteral(
    "The line log %1 goes on: its disk has room again. Lines that came while it was paused are "
    "in it, except %2 that did not fit in the 4 MiB kept meanwhile.");
const QString Paused = QStringLiteral(
    "The line log %1 is paused: the disk holding it has less than 1 GiB or 5 % free. Lines are "
    "kept in memory (up to 4 MiB) until there is room again; monitoring goes on.");
// A kill -9 in the middle of a write cuts a row as a full disk does.
const QString EndedCutRow = QStringLiteral(
    "The line log %1 ended in a cut row (the program was ended while writing, or the disk "
    "filled); it was ended before this run's lines.");
} // namespace

class tst_LineLog : public QObject
{
    Q_OBJECT
private slots:
    void shouldStampEachLineWithItsReceiveTime_data();
    void shouldStampEachLineWithItsReceiveTime();
    void shouldAppendToWhatIsThere();
    void shouldWriteWithoutBeingAsked();
    void shouldTellAFailureToOpen_data();
    void shouldTellAFailureToOpen();
    void shouldCopeWithWhereItIsPointed_data();
    void shouldCopeWithWhereItIsPointed();
    void shouldPauseWhileTheDiskIsNearlyFull_data();
    void shouldPauseWhileTheDiskIsNearlyFull();
    void shouldCountWhatAPauseCouldNotKeep();
    void shouldKeepAGibibyteAndFivePercentFree_data();
    void shouldKeepAGibibyteAndFivePercentFree();
};

void tst_LineLog::shouldStampEachLineWithItsReceiveTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("stamp");
    const QDate day(2026, 12, 15);
    QTest::newRow("utc") << QDateTime(day, QTime(9, 5, 7, 42), Qt::UTC)
                         << QByteArray("2026-12-15T09:05:07.042+00:00");
    QTest::newRow("east") << QDateTime(day, QTime(23, 59, 59, 999), Qt::OffsetFromUTC, 3600)
                          << QByteArray("2026-12-15T23:59:59.999+01:00");
    QTest::newRow("westHalfHour") << QDateTime(day, QTime(0, 0), Qt::OffsetFromUTC,
                                               -(9 * 3600 + 30 * 60))
                                  << QByteArray("2026-12-15T00:00:00.000-09:30");
}

void tst_LineLog::shouldStampEachLineWithItsReceiveTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, stamp);
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.log");
    {
        LineLog log(path, {});
        log.beginDelivery(time);
        log.append(u"LEVEL1: temp:235");
        log.append(QString(QChar(0)) + QChar(0xE9) + QChar(0x7F) + QStringLiteral("\ttab"));
        log.append(u"");
        log.endDelivery();
    }
    QCOMPARE(contents(path), stamp + "\tLEVEL1: temp:235\n" + stamp +
                                 QByteArray("\t\0\xE9\x7F\ttab\n", 9) + stamp + "\t\n");
}

void tst_LineLog::shouldAppendToWhatIsThere()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.log");
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("from an earlier run\n");
    earlier.close();
    {
        LineLog log(path, {});
        log.beginDelivery();
        log.append(u"new");
        log.endDelivery();
    }
    const QByteArray all = contents(path);
    QVERIFY(all.startsWith("from an earlier run\n"));
    QVERIFY(all.endsWith("\tnew\n"));
}

// Nobody calls flush: the log's own writer puts the line in the file soon.
void tst_LineLog::shouldWriteWithoutBeingAsked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.log");
    LineLog log(path, {});
    log.beginDelivery();
    log.append(u"soon");
    log.endDelivery();
    QTRY_VERIFY_WITH_TIMEOUT(contents(path).endsWith("\tsoon\n"), 3000);
}

void tst_LineLog::shouldTellAFailureToOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missingFolder") << "/nonexistent/folder/lines.log"
                                   << "No such file or directory (Error: 2)";
    QTest::newRow("aFolder") << "/tmp"
                             << "Is a directory (Error: 21)";
}

void tst_LineLog::shouldTellAFailureToOpen()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    try {
        LineLog log(path, {});
        QFAIL("opened");
    } catch (const Exception &error) {
        QCOMPARE(error.message(), QStringLiteral("The line log %1 cannot be opened: %2.\n"
                                                 "Monitoring goes on without it.")
                                      .arg(path, reason));
    }
}

void tst_LineLog::shouldCopeWithWhereItIsPointed_data()
{
    QTest::addColumn<QString>("kind"); // as LogTarget names it
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("told"); // %1: the path
    const QString notAFile = QStringLiteral("The line log %1 cannot be opened: it is not a "
                                            "regular file.\nMonitoring goes on without it.");
    const QByteArray earlier = Stamp + "earlier\n";
    // Opening a FIFO for writing would wait for a reader; a reader that goes
    // away would fail every write after it.
    QTest::newRow("fifo") << "fifo" << QByteArray() << notAFile;
    QTest::newRow("fifoWithReader") << "fifoWithReader" << QByteArray() << notAFile;
    QTest::newRow("socket") << "socket" << QByteArray() << notAFile;
    QTest::newRow("terminal") << "terminal" << QByteArray()
                              << QStringLiteral("The %1 log %2 cannot be opened: it is a terminal "
                                                "or serial port, not a file.\nMonitoring goes on "
                                                "without it.")
                                     .arg("line", "%1");
    QTest::newRow("devNull") << "devNull" << QByteArray() << QString();
    QTest::newRow("devFull") << "devFull" << QByteArray()
                             << CannotWrite.arg("%1", "No space left on device (Error: 28)");
    // An earlier run was killed, or its disk filled, in the middle of a line.
    QTest::newRow("cutRow") << "file" << Stamp + "LEVEL1: te" << EndedCutRow;
    QTest::newRow("wholeRows") << "file" << earlier << QString();
    // A disk that fills pauses the log instead: tst_DiskFills.
}

// Told once, however many lines follow; receiving never waits; lines after a
// failure stay out, and the file is let go.
void tst_LineLog::shouldCopeWithWhereItIsPointed()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, before);
    QFETCH(QString, told);
    LogTarget target(kind, before);
    const QString path = target.path();
    std::atomic<int> tellings{0};
    QString message;
    QByteArray handed;
    try {
        LineLog log(path, [&](const QString &text) {
            message = text;
            ++tellings;
        });
        // Devices are not guarded at all, so /dev/full fails rather than pauses.
        constexpr quint64 Never = std::numeric_limits<quint64>::max();
        log.setFreeSpaceGuard(target.isFile() ? FreeSpaceGuard{0, 0} : FreeSpaceGuard{Never, 1});
        handed = deliver(log, 50, u"LEVEL1: temp:235 humi: 650"); // 57 bytes a line
        handed += deliver(log, 5, u"LEVEL2: later");
        if (message.contains(" cannot be written: ")) {
            bool reopened = true;
            try {
                LineLog again(path, {});
            } catch (const Exception &) {
                reopened = false;
            }
            QVERIFY2(reopened, "the failed log still holds the file");
        }
    } catch (const Exception &error) {
        QCOMPARE(error.message(), told.arg(path));
        QCOMPARE(tellings.load(), 0);
        return;
    }
    QCOMPARE(tellings.load(), told.isEmpty() ? 0 : 1);
    QCOMPARE(message, told.isEmpty() ? QString() : told.arg(path));
    if (!target.isFile())
        return;
    const QByteArray all = before + (before.endsWith('\n') ? "" : "\n") + handed;
    QCOMPARE(target.contents(), all);
}

void tst_LineLog::shouldPauseWhileTheDiskIsNearlyFull_data()
{
    QTest::addColumn<quint64>("minFreeBytes");
    QTest::addColumn<double>("minFreeShare");
    QTest::newRow("bytes") << std::numeric_limits<quint64>::max() << 0.0;
    QTest::newRow("share") << quint64(0) << 1.0;
}

// Lines wait in memory while the disk lacks room, told once, and are logged
// once there is room; the cut line of an earlier run is ended then.
void tst_LineLog::shouldPauseWhileTheDiskIsNearlyFull()
{
    QFETCH(quint64, minFreeBytes);
    QFETCH(double, minFreeShare);
    const QByteArray before = Stamp + "LEVEL1: te";
    LogTarget target("file", before);
    QStringList told;
    LineLog log(target.path(), [&](const QString &text) { told.append(text); });
    log.setFreeSpaceGuard({minFreeBytes, minFreeShare});
    const QByteArray held = deliver(log, 12, u"LEVEL1: held");
    QCOMPARE(target.contents(), before);
    QCOMPARE(told, QStringList{Paused.arg(target.path())});

    log.setFreeSpaceGuard({0, 0});
    const QByteArray kept = deliver(log, 2, u"LEVEL2: kept");
    QCOMPARE(target.contents(), before + '\n' + held + kept);
    QCOMPARE(told, QStringList({Paused.arg(target.path()), Resumed.arg(target.path()),
                                EndedCutRow.arg(target.path())}));
}

// A pause keeps what fits in its memory, whole lines in the order they came;
// the lines past it are counted and said when the log goes on.
void tst_LineLog::shouldCountWhatAPauseCouldNotKeep()
{
    LogTarget target("file", {});
    QStringList told;
    LineLog log(target.path(), [&](const QString &text) { told.append(text); });
    log.setFreeSpaceGuard({std::numeric_limits<quint64>::max(), 0});
    const QString line = QString(70, u'x'); // 101 bytes a line with its stamp
    QByteArray handed = deliver(log, 1, line); // the pause begins with it
    QCOMPARE(told, QStringList{Paused.arg(target.path())});
    handed += deliver(log, 600, line);
    const qsizetype rowLength = Stamp.size() + line.size() + 1;
    const qsizetype rows = handed.size() / rowLength;
    // The first delivery came before the pause began; each later batch adds
    // the whole rows that still fit.
    const qsizetype first = 100 * rowLength;
    const qsizetype keptRows = 100 + (AppendOnlyFile::HoldAtMost - first) / rowLength;
    QVERIFY(keptRows < rows);

    log.setFreeSpaceGuard({0, 0});
    const QByteArray later = deliver(log, 1, u"LEVEL2: after");
    QCOMPARE(target.contents(), handed.first(keptRows * rowLength) + later);
    QCOMPARE(told, QStringList({Paused.arg(target.path()),
                                ResumedWithLoss.arg(target.path()).arg(rows - keptRows)}));
}

void tst_LineLog::shouldKeepAGibibyteAndFivePercentFree_data()
{
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<quint64>("totalBytes");
    QTest::addColumn<bool>("room");
    constexpr quint64 GiB = quint64(1) << 30;
    QTest::newRow("plenty") << 40 * GiB << 100 * GiB << true;
    QTest::newRow("oneGiBOfTwenty") << GiB << 20 * GiB << true;
    QTest::newRow("underOneGiB") << GiB - 1 << 2 * GiB << false;
    QTest::newRow("underFivePercent") << 99 * GiB << 2000 * GiB << false;
    QTest::newRow("fivePercent") << 100 * GiB << 2000 * GiB << true;
    QTest::newRow("countsNoBlocks") << quint64(0) << quint64(0) << true;
}

void tst_LineLog::shouldKeepAGibibyteAndFivePercentFree()
{
    QFETCH(quint64, freeBytes);
    QFETCH(quint64, totalBytes);
    QFETCH(bool, room);
    QCOMPARE(FreeSpaceGuard().hasRoom(freeBytes, totalBytes), room);
}

QTEST_GUILESS_MAIN(tst_LineLog)
#include "tst_LineLog.moc"

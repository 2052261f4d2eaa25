// The timestamped line log: exact bytes with each line's receive time, only
// ever appended to, written without being asked, and a failure told once.
#include "Exception.h"
#include "LineLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <atomic>

namespace
{
// Opens the file afresh on each call, so a caller that polls sees what has been written since. The
// marker text keeps a file that cannot be opened from passing for an empty one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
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
    void shouldTellAFailureToWriteOnce();
};

void tst_LineLog::shouldStampEachLineWithItsReceiveTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("stamp");
    const QDate day(2026, 12, 15);
    // Milliseconds are padded to three digits, 42 becoming .042, and UTC is written as +00:00.
    QTest::newRow("utc") << QDateTime(day, QTime(9, 5, 7, 42), Qt::UTC)
                         << QByteArray("2026-12-15T09:05:07.042+00:00");
    QTest::newRow("east") << QDateTime(day, QTime(23, 59, 59, 999), Qt::OffsetFromUTC, 3600)
                          << QByteArray("2026-12-15T23:59:59.999+01:00");
    // The offset is given in seconds: 9 hours and 30 minutes west are -34200, written as -09:30.
    QTest::newRow("westHalfHour")
        << QDateTime(day, QTime(0, 0), Qt::OffsetFromUTC, -(9 * 3600 + 30 * 60))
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
        // The time given here stamps all three lines up to endDelivery(), which is why the
        // expected text repeats one stamp.
        log.beginDelivery(time);
        log.append(u"LEVEL1: temp:235");
        log.append(QString(QChar(0)) + QChar(0xE9) + QChar(0x7F) + QStringLiteral("\ttab"));
        log.append(u"");
        log.endDelivery();
    }
    // The log is gone by now, and the comparison relies on its lines having reached the file. The
    // length 9 is needed because the literal holds a NUL, at which it would otherwise end.
    // Character 0xE9 must appear as that single byte, and the empty line still gets its stamp, tab
    // and line feed.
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
    // Closing writes out the buffered text before the log opens the same file.
    earlier.close();
    {
        LineLog log(path, {});
        log.beginDelivery();
        log.append(u"new");
        log.endDelivery();
    }
    // No time was passed to beginDelivery(), so the stamp is not known here and only the text
    // around it is checked.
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
    // The log is still alive while this polls for up to 3 seconds, so its destructor cannot be
    // what wrote the line.
    QTRY_VERIFY_WITH_TIMEOUT(contents(path).endsWith("\tsoon\n"), 3000);
}

void tst_LineLog::shouldTellAFailureToOpen_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missingFolder") << "/nonexistent/folder/lines.log"
                                   << "No such file or directory (Error: 2)";
    // The path exists but is a folder, so the system gives another reason, error 21 in place of 2.
    QTest::newRow("aFolder") << "/tmp" << "Is a directory (Error: 21)";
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

// A full disk: told once, however many lines follow; receiving never waits.
void tst_LineLog::shouldTellAFailureToWriteOnce()
{
    // The count is atomic so that it may be raised from another thread. The message is a plain
    // string and is read only after the log has been destroyed.
    std::atomic<int> told{0};
    QString message;
    {
        // On Linux this device can be opened, but every write to it fails for lack of space, so
        // the failure comes while writing and not from the constructor.
        LineLog log(QStringLiteral("/dev/full"), [&](const QString &text) {
            message = text;
            ++told;
        });
        for (int delivery = 0; delivery < 50; ++delivery) {
            log.beginDelivery();
            for (int line = 0; line < 1000; ++line)
                log.append(u"LEVEL1: temp:235 humi: 650");
            log.endDelivery();
            // Flushing after deliveries 0, 10, 20, 30 and 40 gives the log several separate
            // occasions to fail, yet the callback may run only once for all 50000 lines.
            if (delivery % 10 == 0)
                log.flush();
        }
    }
    QCOMPARE(told.load(), 1);
    QCOMPARE(message, QStringLiteral("The line log /dev/full cannot be written: No space left on "
                                     "device (Error: 28).\n"
                                     "Lines are no longer logged; monitoring goes on."));
}

QTEST_GUILESS_MAIN(tst_LineLog)
#include "tst_LineLog.moc"

// The file the logs append to, as every system must give it: what was
// there stays, writes land at the end, a second writer is kept out while
// the first holds it and let in once it closes, the last bytes read back,
// a cut is taken back, and a folder is no log.
#include "AppendFile.h"
#include "Exception.h"
#include "PortNames.h"
#include "SystemFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Puts the append-only log file, the raw write helpers and the naming of files after ports to work
// on real files in temporary folders. The log tests write through AppendFile and mostly read back
// through a separate QFile, so they see what reached the file and not just what the writer
// reports. The port tests first check the key made from a name, then use such a key as a file name
// and write to it. No state is shared between the tests, so they can run in any order.
class tst_AppendFile : public QObject
{
    Q_OBJECT
private slots:
    void shouldAppendAfterWhatWasThere_data();
    void shouldAppendAfterWhatWasThere();
    void shouldKeepASecondWriterOutUntilTheFirstCloses();
    void shouldTakeBackACut();
    void shouldRefuseAFolder();
    void shouldWriteAllThroughQtsHandle();
    void shouldNameAPortsFileSafely_data();
    void shouldNameAPortsFileSafely();
    void shouldMakeAPortsFileAFile_data();
    void shouldMakeAPortsFileAFile();
};

void tst_AppendFile::shouldAppendAfterWhatWasThere_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<qint64>("tailBytes");
    QTest::addColumn<QByteArray>("tail");

    // Asking for 64 bytes of a 4-byte file must give the whole file and not fail.
    QTest::newRow("new file") << QByteArray() << QList<QByteArray>{"a\n", "b\n"} << qint64(64)
                              << QByteArray("a\nb\n");
    QTest::newRow("after a whole row") << QByteArray("old\n") << QList<QByteArray>{"new\n"}
                                       << qint64(64) << QByteArray("old\nnew\n");
    // "whole\ncut" is 9 bytes, so a tail of 3 starts right after the line break at offset 6.
    QTest::newRow("after a cut row, the tail only")
        << QByteArray("whole\ncut") << QList<QByteArray>{} << qint64(3) << QByteArray("cut");
}

void tst_AppendFile::shouldAppendAfterWhatWasThere()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(qint64, tailBytes);
    QFETCH(QByteArray, tail);
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    // With nothing to put there first, the file is not made here, and AppendFile has to create it
    // with size 0.
    if (!before.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    AppendFile log(path);
    QVERIFY(log.isRegular());
    QCOMPARE(log.size(), before.size());
    for (const QByteArray &bytes : writes) {
        QString error;
        QCOMPARE(log.write(bytes, error), bytes.size());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QCOMPARE(log.tail(tailBytes), tail);
    log.close();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the whole file, because the tail checked above may cover only its end.
    QCOMPARE(file.readAll(), before + writes.join());
}

void tst_AppendFile::shouldKeepASecondWriterOutUntilTheFirstCloses()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    // Held by pointer so that the first writer can be destroyed in the middle of the test.
    auto first = std::make_unique<AppendFile>(path);
    QVERIFY(first->lockExclusively());
    AppendFile second(path);
    // Opening the file a second time succeeds; only the lock is refused, by a false return and not
    // an exception. A caller has to look at the result before it writes.
    QVERIFY(!second.lockExclusively());
    // The lock keeps writers out, not readers.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QString error;
    QCOMPARE(first->write("held\n", error), qint64(5));
    // The reader was opened before the write and the writer is still open, so the bytes must reach
    // the file at once and not wait in a buffer for the close.
    QCOMPARE(reader.readAll(), QByteArray("held\n"));
    // Destroying the writer must release its lock. The second one then gets it on the file it
    // already has open, without opening it again.
    first.reset();
    QVERIFY(second.lockExclusively());
}

void tst_AppendFile::shouldTakeBackACut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    AppendFile log(path);
    QString error;
    log.write("whole\ncut sho", error);
    // "whole\n" is 6 bytes, so this cuts just behind the last whole row and drops the 7 bytes of
    // "cut sho".
    log.truncate(6);
    QCOMPARE(log.size(), qint64(6));
    // This must land at offset 6, the new end. A write at the old offset 13 would leave a gap
    // between the rows, and the tail would not match.
    log.write("next\n", error);
    QCOMPARE(log.tail(64), QByteArray("whole\nnext\n"));
}

void tst_AppendFile::shouldRefuseAFolder()
{
    QTemporaryDir dir;
    try {
        // The refusal comes from the constructor, so no AppendFile object exists for a folder.
        AppendFile log(dir.path());
        QFAIL("a folder was opened as a log");
    } catch (const Exception &refused) {
        QVERIFY(!refused.message().isEmpty());
    }
}

void tst_AppendFile::shouldWriteAllThroughQtsHandle()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("saved.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 3 << 20 is 3,145,728 bytes; writeAll has to carry on after a partial write until all of them
    // are out.
    const QByteArray bytes(3 << 20, 'x'); // more than one write may take
    // Both helpers return the error as text, and an empty one means success. They work on the
    // descriptor that the QFile still owns, so the file has to stay open until both are done.
    QCOMPARE(systemfile::writeAll(file.handle(), bytes), QString());
    QCOMPARE(systemfile::syncData(file.handle()), QString());
    file.close();
    QCOMPARE(QFileInfo(file.fileName()).size(), bytes.size());
}

void tst_AppendFile::shouldNameAPortsFileSafely_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("key");

    // A port given by its name or by its device's path has one store.
    QTest::newRow("bare name") << "cabinet-1"
                               << "cabinet-1";
    // The path is built by devicePath itself, so the row fits the form the running system uses.
    QTest::newRow("device path") << portnames::devicePath(QStringLiteral("cabinet-1"))
                                 << "cabinet-1";
    // The underscore in front keeps the key from meaning the parent folder; the dots themselves
    // stay.
    QTest::newRow("climbing out") << ".."
                                  << "_..";
    QTest::newRow("hidden") << ".x"
                            << "_.x";
    // A key is never empty, or the store's name would be nothing but its suffix.
    QTest::newRow("empty") << ""
                           << "_";
    // Space, colon and star each turn into one underscore, so the key keeps the length of the
    // name.
    QTest::newRow("not plain") << "a b:c*d"
                               << "a_b_c_d";
}

void tst_AppendFile::shouldNameAPortsFileSafely()
{
    QFETCH(QString, port);
    QFETCH(QString, key);
    QCOMPARE(portnames::fileKey(port), key);
}

void tst_AppendFile::shouldMakeAPortsFileAFile_data()
{
    QTest::addColumn<QString>("port");
    for (const char *port : {"COM4", "com1", "NUL", "LPT1", "ttyACM0"})
        QTest::newRow(port) << port;
}

// A store named after its port is a file of its own, never the device the
// system knows by that name (on Windows, COM4.sqlite is COM4).
void tst_AppendFile::shouldMakeAPortsFileAFile()
{
    QFETCH(QString, port);
    QTemporaryDir dir;
    const QString path = dir.filePath(portnames::fileKey(port) + QStringLiteral(".sqlite"));
    try {
        AppendFile file(path);
        // Opening a device by its name can succeed too, so a constructor that does not throw
        // proves too little.
        QVERIFY(file.isRegular());
        QString error;
        QCOMPARE(file.write("kept\n", error), qint64(5));
    } catch (const Exception &refused) {
        QFAIL(qPrintable(refused.message()));
    }
    // The AppendFile was closed at the end of the try block. Finding the bytes again under the
    // same path shows that they were stored and not sent to a device.
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("kept\n"));
    QCOMPARE(portnames::fileKey(portnames::devicePath(port)), portnames::fileKey(port));
}

QTEST_GUILESS_MAIN(tst_AppendFile)
#include "tst_AppendFile.moc"

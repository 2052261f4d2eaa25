// How rows reach the disk: each write() the log makes ends on a row's end
// and is bounded, so a kill (which may stop a write partway, between the
// kernel's pages) can leave at most a cut row at the end of a small write,
// never a cut row in the middle of a flood's batch. Every write() the log's
// code makes is looked at on its way to the kernel (linked with --wrap).
#include "AppendOnlyFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include <unistd.h>

namespace
{
std::mutex watchedMutex;
QByteArray watchedPath;          // the file whose writes are kept
QList<QByteArray> watchedWrites; // what each write() to it was given

void note(int fd, const void *buffer, size_t size)
{
    if (fd <= 2)
        return;
    std::lock_guard lock(watchedMutex);
    if (watchedPath.isEmpty())
        return;
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n > 0 && QByteArrayView(target, n) == watchedPath)
        watchedWrites.append(QByteArray(static_cast<const char *>(buffer), qsizetype(size)));
}
} // namespace

extern "C" ssize_t __real_write(int fd, const void *buffer, size_t size);
extern "C" ssize_t __wrap_write(int fd, const void *buffer, size_t size)
{
    note(fd, buffer, size);
    return __real_write(fd, buffer, size);
}

class tst_AppendOnlyFile : public QObject
{
    Q_OBJECT
private slots:
    void shouldEndEachWriteOnARowEnd_data();
    void shouldEndEachWriteOnARowEnd();
};

void tst_AppendOnlyFile::shouldEndEachWriteOnARowEnd_data()
{
    QTest::addColumn<int>("rowLength"); // with its line feed
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("before"); // what the file holds already
    QTest::newRow("a flood of short rows") << 37 << 200'000 << QByteArray();
    QTest::newRow("rows that do not divide the bound") << 9'999 << 700 << QByteArray();
    QTest::newRow("rows longer than the bound")
        << int(AppendOnlyFile::MaxWrite + 1) << 20 << QByteArray();
    QTest::newRow("after a file that ends in a cut row") << 37 << 100'000 << QByteArray("cut");
    QTest::newRow("after whole rows") << 37 << 100'000 << QByteArray("whole\n");
}

void tst_AppendOnlyFile::shouldEndEachWriteOnARowEnd()
{
    QFETCH(int, rowLength);
    QFETCH(int, rows);
    QFETCH(QByteArray, before);
    QTemporaryDir dir;
    const QString path = dir.filePath("log");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    file.close();
    QByteArray expected = before.endsWith('\n') || before.isEmpty() ? before : before + '\n';
    if (before.isEmpty())
        expected = "header\n";
    {
        std::lock_guard lock(watchedMutex);
        watchedPath = QFile::encodeName(QFileInfo(path).canonicalFilePath());
        watchedWrites.clear();
    }
    QStringList told;
    {
        AppendOnlyFile log(
            path, {"%1 %2", "%1 %2", "%1", "%1 %2", "%1", "%1 %2"}, [&](const QString &text) { told << text; },
            "header\n");
        log.setFreeSpaceGuard({0, 0});
        // Handed over as a flood is: many rows at once, faster than the writer.
        QByteArray batch;
        for (int i = 0; i < rows; ++i) {
            QByteArray row = QByteArray::number(i).leftJustified(rowLength - 1, 'r');
            row += '\n';
            batch += row;
            expected += row;
            if (batch.size() >= 256 * 1024 || i == rows - 1) {
                log.handOver(batch);
                batch.clear();
            }
        }
    }
    QList<QByteArray> writes;
    {
        std::lock_guard lock(watchedMutex);
        watchedPath.clear();
        writes = watchedWrites;
    }
    QVERIFY(!writes.isEmpty());
    for (const QByteArray &written : writes) {
        QVERIFY2(written.endsWith('\n'), qPrintable(QString::number(written.size())));
        // Bounded, or a single row that is longer on its own.
        QVERIFY2(written.size() <= AppendOnlyFile::MaxWrite || written.count('\n') == 1,
                 qPrintable(QString::number(written.size())));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected);
    QCOMPARE(told.size(), before.isEmpty() || before.endsWith('\n') ? 0 : 1); // the cut row ended
}

QTEST_GUILESS_MAIN(tst_AppendOnlyFile)
#include "tst_AppendOnlyFile.moc"

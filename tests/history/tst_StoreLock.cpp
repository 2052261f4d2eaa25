// The lock that keeps a second monitor off a store, as every system must
// give it: the second is refused naming the first's process, gets the store
// once the first lets go, and the lock file stays (nothing is removed as
// stale, so nothing planted there can be).
#include "HistoryStore.h"
#include "StoreLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_StoreLock : public QObject
{
    Q_OBJECT
private slots:
    void shouldKeepASecondMonitorOffUntilTheFirstLetsGo();
};

void tst_StoreLock::shouldKeepASecondMonitorOffUntilTheFirstLetsGo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString store = HistoryStore::fileFor(dir.path(), QStringLiteral("COM4"));
    std::unique_ptr<StoreLock> first;
    try {
        first = std::make_unique<StoreLock>(store);
    } catch (const Exception &refused) {
        QFAIL(qPrintable(refused.message()));
    }
    try {
        StoreLock second(store);
        QFAIL("a second monitor took a kept store");
    } catch (const StoreBusy &busy) {
        const QString holder = QStringLiteral("another monitor (process %1) keeps it")
                                   .arg(QCoreApplication::applicationPid());
        QVERIFY2(busy.message().contains(holder), qPrintable(busy.message()));
    } catch (const Exception &refused) {
        QFAIL(qPrintable(refused.message()));
    }
    first.reset();
    QVERIFY(QFile::exists(StoreLock::fileFor(store)));
    StoreLock second(store);
    QFile file(StoreLock::fileFor(store));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));
}

QTEST_GUILESS_MAIN(tst_StoreLock)
#include "tst_StoreLock.moc"

// The names the installer finds a running monitor by, and the stop it asks
// for: one name per folder however its path is written (the installer
// derives it from what the user typed, the program from its own .exe), the
// mutex held for the process, and the event that stops the program once,
// but never one started after the request.
#include "windows/InstallFolderStop.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace
{
HANDLE openEvent(const QString &name)
{
    return OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE,
                      reinterpret_cast<const wchar_t *>(name.utf16()));
}

QString shortForm(const QString &path)
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetShortPathNameW(reinterpret_cast<const wchar_t *>(path.utf16()), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? QString::fromWCharArray(buffer, int(n)) : path;
}
} // namespace

class tst_InstallFolderStop : public QObject
{
    Q_OBJECT
private slots:
    void shouldNameAFolderAlikeHoweverItIsWritten_data();
    void shouldNameAFolderAlikeHoweverItIsWritten();
    void shouldCutANameToWhatTheSystemTakes();
    void shouldHoldTheMutexOfItsFolder();
    void shouldStopOnceWhenTheEventIsSet();
    void shouldNotStopForARequestMadeBeforeItStarted();
};

void tst_InstallFolderStop::shouldNameAFolderAlikeHoweverItIsWritten_data()
{
    QTest::addColumn<QString>("written"); // %1: the folder as the system lists it
    QTest::newRow("as it is") << "%1";
    QTest::newRow("a separator at the end") << "%1\\";
    QTest::newRow("upper case") << "%1|upper";
    QTest::newRow("lower case") << "%1|lower";
    QTest::newRow("a dot folder between") << "%1\\.\\";
    QTest::newRow("short (8.3) names") << "%1|short";
}

void tst_InstallFolderStop::shouldNameAFolderAlikeHoweverItIsWritten()
{
    QFETCH(QString, written);
    QTemporaryDir parent;
    QVERIFY(QDir(parent.path()).mkpath("VESK monitor with a long name"));
    const QString folder = QDir::toNativeSeparators(parent.path() + "/VESK monitor with a long name");
    QString path = written.section('|', 0, 0).arg(folder);
    const QString how = written.section('|', 1);
    if (how == "upper")
        path = path.toUpper();
    else if (how == "lower")
        path = path.toLower();
    else if (how == "short") {
        path = shortForm(folder);
        if (path == folder)
            QSKIP("this file system keeps no short names");
    }

    const QString name = InstallFolderStop::objectName("stop", path);
    QCOMPARE(name, InstallFolderStop::objectName("stop", folder));
    QVERIFY2(name.startsWith("Global\\VeskMonitor.stop."), qPrintable(name));
    QVERIFY2(!name.mid(7).contains('\\'), qPrintable(name)); // none beyond the namespace
    QVERIFY2(name.endsWith("/vesk monitor with a long name"), qPrintable(name));
}

void tst_InstallFolderStop::shouldCutANameToWhatTheSystemTakes()
{
    const QString deep = "C:\\" + QString(300, 'd');
    const QString name = InstallFolderStop::objectName("running", deep);
    QCOMPARE(name.size(), 250);
    // A name the system takes: a mutex of it can be made.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
    QVERIFY(mutex);
    CloseHandle(mutex);
}

void tst_InstallFolderStop::shouldHoldTheMutexOfItsFolder()
{
    const QString name = InstallFolderStop::objectName("running", InstallFolderStop::ownFolder());
    InstallFolderStop::holdPresence();
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
    QVERIFY2(mutex, qPrintable(name));
    CloseHandle(mutex);
}

void tst_InstallFolderStop::shouldStopOnceWhenTheEventIsSet()
{
    int stops = 0;
    InstallFolderStop watch([&stops] { ++stops; });
    HANDLE event = openEvent(InstallFolderStop::objectName("stop", InstallFolderStop::ownFolder()));
    QVERIFY(event);
    SetEvent(event);
    QTRY_COMPARE_WITH_TIMEOUT(stops, 1, 10000);
    // Still set, as the installer leaves it while it waits: told once.
    QTest::qWait(300);
    QCOMPARE(stops, 1);
    ResetEvent(event);
    CloseHandle(event);
}

void tst_InstallFolderStop::shouldNotStopForARequestMadeBeforeItStarted()
{
    const QString name = InstallFolderStop::objectName("stop", InstallFolderStop::ownFolder());
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, reinterpret_cast<const wchar_t *>(name.utf16()));
    QVERIFY(event);
    int stops = 0;
    InstallFolderStop watch([&stops] { ++stops; });
    QCOMPARE(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT)); // reset for itself
    SetEvent(event); // a request of its own time still stops it
    QTRY_COMPARE_WITH_TIMEOUT(stops, 1, 10000);
    ResetEvent(event);
    CloseHandle(event);
}

QTEST_GUILESS_MAIN(tst_InstallFolderStop)
#include "tst_InstallFolderStop.moc"

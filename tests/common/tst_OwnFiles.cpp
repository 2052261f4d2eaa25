// Every file the program makes or locks beside its data (the store, its
// lock and journals, the logs, the settings), in a folder another user may
// write to: what that user planted there (a link to a file of root's, a
// file of their own, a second name of someone's file) is refused, and the
// file it leads to is left as it was. Run as root, as a monitor started by
// root would be; the rows that need another user's file skip otherwise.
#include "AlarmSettings.h"
#include "Exception.h"
#include "HistoryStore.h"
#include "LastPort.h"
#include "LineLog.h"
#include "ReadingHistory.h"
#include "ReadingLog.h"
#include "StoreImport.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
enum class Target { StoreLock, Store, StoreJournal, LineLog, ReadingLog, AlarmRules, LastPort };
enum class Planted { Link, ForeignFile, SecondName };

constexpr uid_t Nobody = 65534;
const QByteArray Secret = "root:secret:0:0\n";

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// Does what the program does with that file; the message it shows, if any.
QString use(Target target, const QString &folder)
{
    const QString store = folder + QStringLiteral("/ttyX.sqlite");
    try {
        switch (target) {
        case Target::StoreLock:
        case Target::Store:
        case Target::StoreJournal: {
            ReadingHistory history;
            HistoryStore opened(store, history, {});
            return {};
        }
        case Target::LineLog:
            LineLog(folder + QStringLiteral("/lines.log"), {});
            return {};
        case Target::ReadingLog:
            ReadingLog(folder + QStringLiteral("/readings.csv"), {});
            return {};
        case Target::AlarmRules:
            alarmsettings::save(AlarmRules(), folder + QStringLiteral("/alarms.ini"));
            return {};
        case Target::LastPort:
            QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
            lastport::save(QStringLiteral("ttyX"));
            return {};
        }
    } catch (const Exception &error) {
        return error.message();
    }
    return {};
}

QString plantedAt(Target target, const QString &folder)
{
    switch (target) {
    case Target::StoreLock:
        return folder + QStringLiteral("/ttyX.sqlite.lock");
    case Target::Store:
        return folder + QStringLiteral("/ttyX.sqlite");
    case Target::StoreJournal:
        return folder + QStringLiteral("/ttyX.sqlite-wal");
    case Target::LineLog:
        return folder + QStringLiteral("/lines.log");
    case Target::ReadingLog:
        return folder + QStringLiteral("/readings.csv");
    case Target::AlarmRules:
        return folder + QStringLiteral("/alarms.ini");
    case Target::LastPort:
        return folder + QStringLiteral("/vesk-monitor/vesk-monitor.ini");
    }
    return {};
}
} // namespace

class tst_OwnFiles : public QObject
{
    Q_OBJECT
private slots:
    void shouldLeaveOthersFilesAlone_data();
    void shouldLeaveOthersFilesAlone();
    void shouldStillUseItsOwnFiles();
};

void tst_OwnFiles::shouldLeaveOthersFilesAlone_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("refusal"); // what the message says, where one is shown

    const QString link = QStringLiteral("it is a symbolic link");
    const QString foreign = QStringLiteral("it belongs to another user");
    const QString secondName = QStringLiteral("it has other names (hard links)");
    QTest::newRow("store lock, link")
        << Target::StoreLock << Planted::Link << "ttyX.sqlite.lock is refused: " + link;
    QTest::newRow("store lock, another's file")
        << Target::StoreLock << Planted::ForeignFile << "ttyX.sqlite.lock is refused: " + foreign;
    QTest::newRow("store lock, second name")
        << Target::StoreLock << Planted::SecondName << "ttyX.sqlite.lock is refused: " + secondName;
    QTest::newRow("store, link") << Target::Store << Planted::Link
                                 << "ttyX.sqlite cannot be opened: " + link;
    QTest::newRow("store, another's file")
        << Target::Store << Planted::ForeignFile << "ttyX.sqlite cannot be opened: " + foreign;
    QTest::newRow("store journal, link")
        << Target::StoreJournal << Planted::Link << "ttyX.sqlite-wal is refused: " + link;
    QTest::newRow("line log, link") << Target::LineLog << Planted::Link
                                    << "lines.log cannot be opened: it is a symbolic link of "
                                       "another user";
    QTest::newRow("line log, another's file")
        << Target::LineLog << Planted::ForeignFile << "lines.log cannot be opened: " + foreign;
    QTest::newRow("reading log, link") << Target::ReadingLog << Planted::Link
                                       << "readings.csv cannot be opened: it is a symbolic link "
                                          "of another user";
    // The settings' folder itself is refused where anyone may write to it.
    QTest::newRow("alarm rules, link")
        << Target::AlarmRules << Planted::Link
        << "alarms.ini: its folder " + QStringLiteral("%1 is refused: other users can write to it");
    QTest::newRow("remembered port, link") << Target::LastPort << Planted::Link
                                           << "vesk-monitor.ini: it is a symbolic link of "
                                              "another user";
}

void tst_OwnFiles::shouldLeaveOthersFilesAlone()
{
    QFETCH(Target, target);
    QFETCH(Planted, planted);
    QFETCH(QString, refusal);
    if (getuid() != 0 && planted != Planted::SecondName &&
        (planted == Planted::ForeignFile || target == Target::LineLog ||
         target == Target::ReadingLog || target == Target::LastPort))
        QSKIP("another user's file or link can only be planted when the suite runs as root");

    // A folder anyone may write to, as a shared data folder may be.
    QTemporaryDir shared, protectedDir;
    QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
    const QString victim = protectedDir.filePath(QStringLiteral("shadow"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Secret);
    }
    QVERIFY(QFile::setPermissions(victim, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString at = plantedAt(target, shared.path());
    QVERIFY(QDir().mkpath(QFileInfo(at).absolutePath()));
    const QByteArray atName = QFile::encodeName(at), victimName = QFile::encodeName(victim);
    QByteArray theirs = "theirs\n";
    switch (planted) {
    case Planted::Link:
        QCOMPARE(::symlink(victimName.constData(), atName.constData()), 0);
        if (getuid() == 0)
            QCOMPARE(::lchown(atName.constData(), Nobody, Nobody), 0);
        break;
    case Planted::ForeignFile: {
        QFile file(at);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(theirs);
        file.close();
        QCOMPARE(::chown(atName.constData(), Nobody, Nobody), 0);
        break;
    }
    case Planted::SecondName: // where the system lets anyone link to root's files
        QCOMPARE(::link(victimName.constData(), atName.constData()), 0);
        break;
    }
    const QString message = use(target, shared.path());
    QCOMPARE(contents(victim), Secret);
    struct stat status {
    };
    QCOMPARE(::stat(victimName.constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, mode_t(0600));
    if (planted == Planted::ForeignFile)
        QCOMPARE(contents(at), theirs);
    if (planted == Planted::Link) {
        QCOMPARE(::lstat(atName.constData(), &status), 0);
        QVERIFY(S_ISLNK(status.st_mode)); // not replaced by a file of ours either
    }
    if (refusal.contains(QStringLiteral("%1")))
        refusal = refusal.arg(shared.path());
    if (refusal.isEmpty())
        QCOMPARE(message, QString());
    else
        QVERIFY2(message.contains(refusal), qPrintable(message));
}

// The same files made by the program itself are used again at the next
// start: refusing must not lock it out of its own.
void tst_OwnFiles::shouldStillUseItsOwnFiles()
{
    QTemporaryDir folder;
    for (int run = 0; run < 2; ++run) {
        for (Target target : {Target::Store, Target::LineLog, Target::ReadingLog,
                              Target::AlarmRules, Target::LastPort})
            QCOMPARE(use(target, folder.path()), QString());
    }
    // A data folder reached through a link of the user's own, as a
    // service's state folder is: only the files' own names are not links.
    QTemporaryDir elsewhere;
    const QString linked = elsewhere.filePath(QStringLiteral("state"));
    QVERIFY(QFile::link(folder.path(), linked));
    for (Target target : {Target::Store, Target::LineLog, Target::ReadingLog})
        QCOMPARE(use(target, linked), QString());
    const QString log = elsewhere.filePath(QStringLiteral("readings.csv"));
    QFile csv(log);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    csv.write("time,field,value\n2026-12-15T08:30:00.000+01:00,LblTemp1,23.5\n");
    csv.close();
    QCOMPARE(storeimport::importLog(linked + QStringLiteral("/ttyY.sqlite"), log).added, 1);
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("ttyX.sqlite.lock"))));
    QCOMPARE(contents(folder.filePath(QStringLiteral("ttyX.sqlite.lock"))),
             QByteArray::number(getpid()) + '\n');
    QCOMPARE(lastport::load(), QStringLiteral("ttyX"));
}

QTEST_GUILESS_MAIN(tst_OwnFiles)
#include "tst_OwnFiles.moc"

// Every file the program keeps or is given, in folders named as users name
// them: letters outside ASCII (of Windows' ANSI code page and beyond it),
// spaces, and paths longer than MAX_PATH and than SQLite's own limit on
// Windows. The store is made, written and read again; the logs, the
// settings, the export and the import are written and read back; the free
// space guard knows the disk. Real files in a temporary folder.
#include "DiskSpace.h"
#include "Exception.h"
#include "FreeSpaceGuard.h"
#include "HistoryStore.h"
#include "LineLog.h"
#include "ReadingLog.h"
#include "SettingsFile.h"
#include "StoreExport.h"
#include "StoreImport.h"
#include "UserFile.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace
{
constexpr qint64 T0 = 1'765'000'000'000;

const boardfields::FieldId Temp =
    boardfields::FieldId(boardfields::findByName(QStringLiteral("LblTemp1")));

// SQLite's unix VFS takes names of up to 512 bytes; only Windows' long one
// is asked to take more.
constexpr qsizetype LinuxSqliteLimit = 512;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray exportOf(const QString &store)
{
    QByteArray rows;
    storeexport::write(store, std::numeric_limits<qint64>::min(),
                       std::numeric_limits<qint64>::max(),
                       [&](const QByteArray &piece) { rows += piece; });
    return rows;
}

// Three readings of the temperature, into the store and the reading log.
void record(ReadingHistory &history)
{
    for (int i = 0; i < 3; ++i) {
        history.beginWrites(T0 + i * 1000);
        history.readingWritten(Temp, 20 + i);
        history.endWrites();
    }
}
} // namespace

class tst_PathNames : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void shouldKeepTheStoreThere_data() { cases(); }
    void shouldKeepTheStoreThere();
    void shouldWriteTheLogsThere_data() { cases(); }
    void shouldWriteTheLogsThere();
    void shouldKeepTheSettingsThere_data() { cases(); }
    void shouldKeepTheSettingsThere();
    void shouldExportAndImportThere_data() { cases(); }
    void shouldExportAndImportThere();
    void shouldKnowTheRoomOnTheDiskThere_data() { cases(); }
    void shouldKnowTheRoomOnTheDiskThere();

private:
    void cases();
    QString folder() const; // the case's folder
    bool sqliteTakes(const QString &folder) const;

    std::unique_ptr<QTemporaryDir> m_root;
};

void tst_PathNames::cases()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("umlauts, as in a profile") << QStringLiteral("Jürgen");
    QTest::newRow("a space and an umlaut") << QStringLiteral("Mess Daten/Jürgen ü");
    QTest::newRow("accents") << QStringLiteral("café/é à");
    QTest::newRow("a diaeresis") << QStringLiteral("Zoë");
    QTest::newRow("beyond the ANSI code page") << QStringLiteral("Юлия/Ωmega 数据");
    QTest::newRow("spaces") << QStringLiteral("My Documents/two  spaces");
    // Windows' MAX_PATH is 260 characters.
    QTest::newRow("beyond MAX_PATH")
        << QStringLiteral("%1/%2").arg(QString(150, u'a'), QStringLiteral("Zoë ") + QString(120, u'b'));
    // Beyond the 1040 bytes SQLite's default win32 VFS takes.
    // (Each name within the 255 bytes Linux takes.)
    QStringList deep;
    for (int i = 0; i < 5; ++i)
        deep << QStringLiteral("Jürgen %1 ").arg(i) + QString(120, QChar(u'é'));
    QTest::newRow("beyond SQLite's win32 limit") << deep.join(u'/');
}

void tst_PathNames::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
}

QString tst_PathNames::folder() const
{
    QFETCH(QString, name);
    return m_root->filePath(name);
}

bool tst_PathNames::sqliteTakes(const QString &folder) const
{
    return QSysInfo::productType() == QLatin1String("windows") ||
           folder.toUtf8().size() + 40 < LinuxSqliteLimit;
}

// Made where it is named (its folder too), written, and given back whole to
// the next run.
void tst_PathNames::shouldKeepTheStoreThere()
{
    const QString folder = this->folder();
    if (!sqliteTakes(folder))
        QSKIP("SQLite takes names of up to 512 bytes on Linux");
    const QString path = HistoryStore::fileFor(folder, QStringLiteral("COM4"));
    try {
        ReadingHistory history;
        HistoryStore store(path, history, {});
        history.setSink(&store);
        record(history);
        history.interrupt();
        store.flush();
        history.setSink(nullptr);
    } catch (const Exception &error) {
        QFAIL(qPrintable(error.message()));
    }
    QVERIFY2(QFile::exists(path), qPrintable(path));
    ReadingHistory again;
    QStringList told;
    HistoryStore store(path, again, [&](const QString &text) { told << text; });
    QStringList values;
    for (auto cursor = again.series(Temp).samples(T0, T0 + 2000); !cursor.atEnd(); cursor.next())
        values << QString::number(cursor.current().value);
    QCOMPARE(values, (QStringList{"20", "21", "22"}));
    QVERIFY2(told.isEmpty(), qPrintable(told.join(u'\n')));
}

void tst_PathNames::shouldWriteTheLogsThere()
{
    const QString folder = this->folder();
    QVERIFY(QDir().mkpath(folder));
    const QString readingsPath = folder + QStringLiteral("/Zoë readings.csv");
    const QString linesPath = folder + QStringLiteral("/lines ü.txt");
    QStringList failures;
    {
        ReadingHistory history;
        ReadingLog readings(readingsPath, [&](const QString &text) { failures << text; });
        LineLog lines(linesPath, [&](const QString &text) { failures << text; });
        history.setChangeListener(&readings);
        record(history);
        lines.beginDelivery(T0);
        lines.append(u"LEVEL1: temp 21.5 \u00b0C");
        lines.endDelivery();
        readings.flush();
        lines.flush();
        history.setChangeListener(nullptr);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QCOMPARE(readAll(readingsPath).count('\n'), 1 + 3); // the header, then the rows
    QVERIFY(readAll(linesPath).contains("LEVEL1: temp 21.5"));
}

void tst_PathNames::shouldKeepTheSettingsThere()
{
    const QString folder = this->folder();
    const QString path = folder + QStringLiteral("/vesk-monitor.ini");
    {
        SettingsFile settings(path, SettingsFile::Use::Rewrite);
        settings.values().setValue(QStringLiteral("historyDir"), folder);
        settings.save(); // its folder is made too
    }
    SettingsFile settings(path);
    QCOMPARE(settings.values().value(QStringLiteral("historyDir")).toString(), folder);
}

// The export (through UserFile, as --export-history writes it) holds what
// the reading log wrote; imported into a second store there, it exports the
// same again.
void tst_PathNames::shouldExportAndImportThere()
{
    const QString folder = this->folder();
    if (!sqliteTakes(folder))
        QSKIP("SQLite takes names of up to 512 bytes on Linux");
    const QString store = HistoryStore::fileFor(folder, QStringLiteral("COM4"));
    const QString logPath = folder + QStringLiteral("/readings é.csv");
    {
        ReadingHistory history;
        HistoryStore keeper(store, history, {});
        ReadingLog log(logPath, {});
        history.setSink(&keeper);
        history.setChangeListener(&log);
        record(history);
        history.interrupt();
        history.setSink(nullptr);
        history.setChangeListener(nullptr);
    }
    const QByteArray logged = readAll(logPath);
    QCOMPARE(logged.count('\n'), 1 + 3);

    const QString exported = folder + QStringLiteral("/export Zoë.csv");
    const QString second = HistoryStore::fileFor(folder + QStringLiteral("/imported ü"),
                                                 QStringLiteral("COM5"));
    try {
        UserFile file(exported);
        storeexport::write(store, std::numeric_limits<qint64>::min(),
                           std::numeric_limits<qint64>::max(),
                           [&](const QByteArray &rows) { QVERIFY(file.write(rows).isEmpty()); });
        file.commit();
        QCOMPARE(readAll(exported), logged);

        const storeimport::Result result = storeimport::importLog(second, exported);
        QCOMPARE(result.added, qint64(3));
    } catch (const Exception &error) {
        QFAIL(qPrintable(error.message()));
    }
    QCOMPARE(storeexport::storeFor(folder + QStringLiteral("/imported ü"), {}), second);
    QCOMPARE(exportOf(second), logged);
}

// Thresholds no disk meets: the guard holds writing back, which it only
// does when the system tells it the room on that disk.
void tst_PathNames::shouldKnowTheRoomOnTheDiskThere()
{
    const QString folder = this->folder();
    QVERIFY(QDir().mkpath(folder));
    const auto room = diskspace::of(folder);
    QVERIFY(room);
    QVERIFY(room->total > 0);
    QVERIFY(room->available <= room->total);
    const FreeSpaceGuard never{std::numeric_limits<quint64>::max(), 0};
    QVERIFY(!never.hasRoom(folder + QStringLiteral("/readings.csv")));
}

QTEST_GUILESS_MAIN(tst_PathNames)
#include "tst_PathNames.moc"

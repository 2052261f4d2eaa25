// The alarm rules in their ini file: what is saved comes back, and what a
// hand-edited file gets wrong keeps its default.
#include "AlarmSettings.h"
#include "Exception.h"

#include <QFile>

#include <QTemporaryDir>
#include <QTest>

namespace
{
// Indexes the bands for the field that the ini rows below call LblTemp3, so the text and the
// checks speak of the same rule.
const boardfields::FieldId Temp3 =
    boardfields::levelField(boardfields::LevelQuantity::Temperature, 3);
}

// Each test saves or loads at a path inside its own QTemporaryDir, which is removed with
// everything in it when the test returns.
class tst_AlarmSettings : public QObject
{
    Q_OBJECT
private slots:
    void shouldGiveBackWhatWasSaved();
    void shouldKeepDefaultsForWhatIsWrong_data();
    void shouldKeepDefaultsForWhatIsWrong();
    void shouldSayWhereTheRulesCouldNotBeSaved();
};

void tst_AlarmSettings::shouldGiveBackWhatWasSaved()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("alarms.ini");
    AlarmRules rules;
    // The times differ from the defaults on purpose, since a load that gave back plain defaults
    // would otherwise pass: 90 seconds, for one, against the default five minutes.
    rules.delayMs = 90'000;
    rules.clearMs = 1'500;
    rules.silentOn = false;
    rules.silentMs = 45'000;
    rules.lostOn = false;
    rules.bands[Temp3] = {true, {18.5, 26}};
    rules.bands[boardfields::EvmHumidity].on = false;
    alarmsettings::save(rules, file);
    const AlarmRules back = alarmsettings::load(file);
    QCOMPARE(back.delayMs, 90'000);
    QCOMPARE(back.clearMs, 1'500);
    QCOMPARE(back.silentOn, false);
    QCOMPARE(back.silentMs, 45'000);
    QCOMPARE(back.lostOn, false);
    QCOMPARE(back.bands[Temp3].band.low, 18.5);
    QCOMPARE(back.bands[Temp3].band.high, 26.0);
    QVERIFY(!back.bands[boardfields::EvmHumidity].on);
    // Rules left alone must come back as they were, one that is on and one that is off.
    QVERIFY(back.bands[boardfields::levelField(boardfields::LevelQuantity::Humidity, 1)].on);
    QVERIFY(!back.bands[boardfields::levelField(boardfields::LevelQuantity::Fan, 1)].on);
}

void tst_AlarmSettings::shouldKeepDefaultsForWhatIsWrong_data()
{
    QTest::addColumn<QByteArray>("ini");
    // Empty text makes the test write no file at all, so load gets a path where nothing exists.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("notANumber") << QByteArray("[rules]\ndelay=soon\n[LblTemp3]\nlow=x\nhigh=30\n");
    QTest::newRow("zeroDelay") << QByteArray("[rules]\ndelay=0\nsilentAfter=-5\n");
    // Both edges are numbers here and only the pair is wrong, so neither may be kept: low=30 alone
    // would already fail the check for 22.
    QTest::newRow("bandUpsideDown") << QByteArray("[LblTemp3]\nlow=30\nhigh=22\n");
    // A band without edges would switch the rule off unseen.
    QTest::newRow("bandWithoutEdges") << QByteArray("[LblTemp3]\nlow=-inf\nhigh=inf\n");
    // "nan" can be read as a number, yet every ordering comparison with it is false, so a test
    // like "delay <= 0" would let it through.
    QTest::newRow("notANumberAnywhere")
        << QByteArray("[rules]\ndelay=nan\nsilentAfter=nan\n[LblTemp3]\nlow=nan\nhigh=30\n");
}

void tst_AlarmSettings::shouldKeepDefaultsForWhatIsWrong()
{
    QFETCH(QByteArray, ini);
    QTemporaryDir dir;
    const QString file = dir.filePath("alarms.ini");
    if (!ini.isEmpty()) {
        // Lives only in this block: its destructor flushes and closes the file before load reads
        // it.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(ini);
    }
    const AlarmRules rules = alarmsettings::load(file);
    const AlarmRules defaults;
    QCOMPARE(rules.delayMs, defaults.delayMs);
    QCOMPARE(rules.silentMs, defaults.silentMs);
    // The edges are written out as numbers, unlike the times above, so a change of the default
    // band has to be made here too.
    QCOMPARE(rules.bands[Temp3].band.low, 22.0);
    QCOMPARE(rules.bands[Temp3].band.high, 30.0);
}

// A file where a folder should be: nothing can be written below it.
void tst_AlarmSettings::shouldSayWhereTheRulesCouldNotBeSaved()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("vesk-monitor"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = dir.filePath("vesk-monitor/alarms.ini");
    try {
        alarmsettings::save(AlarmRules{}, file);
        QFAIL("saved below a file");
    } catch (const Exception &error) {
        // Only the sentence up to the colon and the path are compared; the reason that follows is
        // left open.
        QVERIFY2(error.message().startsWith(
                     QStringLiteral("The alarm rules could not be saved to %1: ").arg(file)),
                 qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(tst_AlarmSettings)
#include "tst_AlarmSettings.moc"

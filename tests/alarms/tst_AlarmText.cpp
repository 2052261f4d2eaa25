// What a raise or clear says of a reading and its band: a value at the
// band's top is outside it (the top is not in the band), and the sentence
// must not read as if it were inside.
#include "AlarmText.h"
#include "BoardFields.h"

#include <QTest>

using namespace boardfields;

class tst_AlarmText : public QObject
{
    Q_OBJECT
private slots:
    void shouldSayWhereAValueIsAgainstItsBand_data();
    void shouldSayWhereAValueIsAgainstItsBand();
};

void tst_AlarmText::shouldSayWhereAValueIsAgainstItsBand_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("raised");
    QTest::addColumn<QString>("said"); // after "LEVEL1 Temperature is "
    QTest::newRow("at the top") << 30.0 << true
                                << "30°C, at or above the top of its band 22 to 30°C, since ";
    QTest::newRow("above") << 31.2 << true
                           << "31.2°C, at or above the top of its band 22 to 30°C, since ";
    QTest::newRow("below") << 21.9 << true
                           << "21.9°C, below the bottom of its band 22 to 30°C, since ";
    QTest::newRow("back at the bottom")
        << 22.0 << false << "22°C, back inside 22 to 30°C (outside since ";
}

void tst_AlarmText::shouldSayWhereAValueIsAgainstItsBand()
{
    QFETCH(double, value);
    QFETCH(bool, raised);
    QFETCH(QString, said);
    AlarmEvent event;
    event.state = raised ? AlarmEvent::State::Raised : AlarmEvent::State::Cleared;
    event.rule = levelField(LevelQuantity::Temperature, 1);
    event.value = value;
    const QString sentence = alarmtext::sentence(event, AlarmRules());
    QVERIFY2(sentence.startsWith("LEVEL1 Temperature is " + said), qPrintable(sentence));
}

QTEST_GUILESS_MAIN(tst_AlarmText)
#include "tst_AlarmText.moc"

// What the recorder says of a line it cannot read, as its journal gets it:
// one line of plain text, whatever bytes the device sent. A terminal that
// shows the journal must never take the device's control codes as its own
// (set its title, clear it, recolour it), and a NUL must not end the message.
#include "HeadlessFace.h"

#include <QTest>

class tst_HeadlessFace : public QObject
{
    Q_OBJECT
private slots:
    void shouldSayAnUnreadableLineAsPlainText_data();
    void shouldSayAnUnreadableLineAsPlainText();
    void shouldKeepItsHistoryWithinTheRecordersBudget();
};

namespace
{
// Any C0 or C1 control code (a line feed included: one message, one line).
bool holdsControlCode(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return true;
    }
    return false;
}
} // namespace

void tst_HeadlessFace::shouldSayAnUnreadableLineAsPlainText_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown"); // what the message must hold of it
    QTest::newRow("terminal title and bell")
        << QString("LEVEL7: Back_Heat_On\x1b]0;owned\x07") << "Back_Heat_On\\x1b]0;owned\\x07";
    QTest::newRow("clear screen and colour")
        << QString("LEVEL7: Back_Heat_On\x1b[2J\x1b[31mred") << "\\x1b[2J\\x1b[31mred";
    QTest::newRow("carriage return hides the start")
        << QString("LEVEL7: Back_Heat_On\rall is well") << "Back_Heat_On\\rall is well";
    QTest::newRow("NUL in the middle")
        << QString::fromUtf16(u"LEVEL7: Back_Heat_On\0after the NUL", 34)
        << "Back_Heat_On\\x00after the NUL";
    QTest::newRow("C1 control sequence introducer")
        << QString::fromUtf16(u"LEVEL7: Back_Heat_On\u009b2J") << "Back_Heat_On\\x9b2J";
    QTest::newRow("delete and line feed")
        << QString("LEVEL7: Back_Heat_On\x7f\nsecond") << "Back_Heat_On\\x7f\\nsecond";
    QTest::newRow("bad number in a field")
        << QString("Evm_temp:\x1b[8m12") << "'\\x1b[8' is not a valid";
}

void tst_HeadlessFace::shouldSayAnUnreadableLineAsPlainText()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QStringList said;
    HeadlessFace face([&](const QString &text) { said << text; });
    face.session().receivePath().parseLine(line);
    QTRY_COMPARE(said.size(), 1);
    QVERIFY2(!holdsControlCode(said[0]), qPrintable(said[0].toUtf8().toPercentEncoding(" ")));
    QVERIFY2(said[0].contains(shown), qPrintable(said[0].toUtf8().toPercentEncoding(" ")));
}

// A device whose every field changes on every report, for days: the
// recorder's history stays within its budget instead of growing for a day
// towards the window's.
void tst_HeadlessFace::shouldKeepItsHistoryWithinTheRecordersBudget()
{
    HeadlessFace face([](const QString &) {});
    ReceivePath &receive = face.session().receivePath();
    std::size_t largest = 0;
    for (int report = 0; report < 200'000; ++report) {
        QString lines;
        for (int level = 1; level <= 5; ++level)
            lines += QStringLiteral("LEVEL%1: temp:%2 humi: %3\r")
                         .arg(level)
                         .arg(200 + (report * 7 + level) % 150)
                         .arg(400 + (report * 11 + level) % 400);
        receive.receive(lines);
        if (report % 1000 == 0)
            largest = std::max(largest, face.session().history().bytes());
    }
    QVERIFY2(largest <= HeadlessFace::RecorderHistoryBudget + 64 * 1024,
             qPrintable(QString::number(largest)));
    QVERIFY(largest > HeadlessFace::RecorderHistoryBudget / 2); // the budget, not the run, bounds it
}

QTEST_GUILESS_MAIN(tst_HeadlessFace)
#include "tst_HeadlessFace.moc"

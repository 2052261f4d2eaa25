// What a message box shows of device text: short lines as they are, long
// lines as their start and end with the count left out, line breaks kept.
#include "DisplayText.h"

#include <QTest>

class tst_DisplayText : public QObject
{
    Q_OBJECT
private slots:
    void shouldShortenOnlyLongLines_data();
    void shouldShortenOnlyLongLines();
};

void tst_DisplayText::shouldShortenOnlyLongLines_data()
{
    using displaytext::KeptAtEachEnd;
    using displaytext::MaxShownLine;
    const QString start(KeptAtEachEnd, u's'), end(KeptAtEachEnd, u'e');
    auto cut = [&](qsizetype leftOut) {
        return start + QStringLiteral(" \u2026 (%1 characters left out) \u2026 ").arg(leftOut) + end;
    };
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("atTheLimit") << QString(MaxShownLine, u'a') << QString(MaxShownLine, u'a');
    QTest::newRow("oneOver") << start + QString(MaxShownLine + 1 - 2 * KeptAtEachEnd, u'm') + end
                             << cut(MaxShownLine + 1 - 2 * KeptAtEachEnd);
    QTest::newRow("crLfNotCounted")
        << QString(MaxShownLine, u'a') + "\r\n" + QString(MaxShownLine, u'b') + "\r\nmsg"
        << QString(MaxShownLine, u'a') + "\r\n" + QString(MaxShownLine, u'b') + "\r\nmsg";
    QTest::newRow("eachLineOnItsOwn")
        << "short\r\n" + start + QString(1000000, u'm') + end + "\r\nmessage"
        << "short\r\n" + cut(1000000) + "\r\nmessage";
    QTest::newRow("bareLineFeeds") << "a\n" + start + QString(500, u'm') + end + "\n"
                                   << "a\n" + cut(500) + "\n";
}

void tst_DisplayText::shouldShortenOnlyLongLines()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(displaytext::shortened(text), shown);
    QCOMPARE(displaytext::shortened(shown), shown); // what is shown is short enough already
}

QTEST_GUILESS_MAIN(tst_DisplayText)
#include "tst_DisplayText.moc"

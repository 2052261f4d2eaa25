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
    void shouldQuoteDeviceTextAsOnePlainLine_data();
    void shouldQuoteDeviceTextAsOnePlainLine();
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

void tst_DisplayText::shouldQuoteDeviceTextAsOnePlainLine_data()
{
    using displaytext::KeptAtEachEnd;
    using displaytext::MaxShownLine;
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "LEVEL1: temp:235" << "LEVEL1: temp:235";
    QTest::newRow("title and bell") << "\x1b]0;owned\x07" << "\\x1b]0;owned\\x07";
    QTest::newRow("line ends") << "a\r\nb\tc" << "a\\r\\nb\\tc";
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << "a\\x00b";
    QTest::newRow("delete and C1") << QString::fromUtf16(u"\x7f\x80\x9b\x9f\xa0")
                                   << QString::fromUtf16(u"\\x7f\\x80\\x9b\\x9f\xa0");
    QTest::newRow("a backslash stays") << "a\\b" << "a\\b";
    QTest::newRow("at the limit") << QString(MaxShownLine, u'a') << QString(MaxShownLine, u'a');
    // Escapes count as shown: 50 ESC are 200 characters, 51 are too many.
    QTest::newRow("escapes at the limit")
        << QString(MaxShownLine / 4, u'\x1b') << QString("\\x1b").repeated(MaxShownLine / 4);
    const QString kept = QString("\\x1b").repeated(KeptAtEachEnd / 4);
    QTest::newRow("escapes past the limit")
        << QString(MaxShownLine / 4 + 1, u'\x1b')
        << kept + QStringLiteral(" \u2026 (%1 characters left out) \u2026 ")
                      .arg(MaxShownLine / 4 + 1 - 2 * (KeptAtEachEnd / 4)) +
               kept;
    QTest::newRow("huge line") << "start" + QString(1000000, u'\r') + "end"
                               << "start" + QString("\\r").repeated((KeptAtEachEnd - 5) / 2) +
                                      QStringLiteral(" \u2026 (%1 characters left out) \u2026 ")
                                          .arg(1000000 - (KeptAtEachEnd - 5) / 2 -
                                               (KeptAtEachEnd - 3) / 2) +
                                      QString("\\r").repeated((KeptAtEachEnd - 3) / 2) + "end";
}

// What any message shows of device text: no control code a terminal or a
// journal viewer would act on, and never more than a line's worth.
void tst_DisplayText::shouldQuoteDeviceTextAsOnePlainLine()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString quoted = displaytext::quoted(text);
    QCOMPARE(quoted, shown);
    QVERIFY(quoted.size() <= displaytext::MaxShownLine);
    for (const QChar c : quoted)
        QVERIFY(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f));
}

QTEST_GUILESS_MAIN(tst_DisplayText)
#include "tst_DisplayText.moc"

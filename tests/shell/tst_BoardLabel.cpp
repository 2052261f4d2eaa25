// A board label paints its caption itself, from a glyph table, because the
// captions change with every report line. What it paints must be what the
// label would paint: the same pixels as a plain QLabel set up alike.
#include "AppFont.h"
#include "BoardLabel.h"
#include "CaptionRuns.h"
#include "Contrast.h"
#include "StatusBoardLayout.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QtTest>

class TestBoardLabel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void paintsAsTheLabelWould_data();
    void paintsAsTheLabelWould();
    void keptCaptionsAreBounded();
    void keptCaptionsAreBoundedInSize();
    void boldCaptionsLookBold_data();
    void boldCaptionsLookBold();
    void staleCaptionsStayReadable_data();
    void staleCaptionsStayReadable();
};

namespace
{
// The light a white-on-black caption gives off: the sum of its pixels' grey levels.
qint64 ink(const QImage &image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum;
}
} // namespace

void TestBoardLabel::initTestCase()
{
    installApplicationFont(*qApp);
}

void TestBoardLabel::paintsAsTheLabelWould_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("width");

    const int left = Qt::AlignLeft | Qt::AlignTop;
    const int right = Qt::AlignRight | Qt::AlignTop;
    const int centred = Qt::AlignHCenter | Qt::AlignVCenter;
    QTest::newRow("reading, right") << QStringLiteral("23.1") << right << false << 48;
    QTest::newRow("reading, left") << QStringLiteral("-4.5") << left << false << 48;
    QTest::newRow("reading, centred, bold") << QStringLiteral("100") << centred << true << 48;
    QTest::newRow("time") << QStringLiteral("00:01:45") << right << false << 72;
    QTest::newRow("words with kerning pairs")
        << QStringLiteral("AVA Ty Wa To") << left << false << 90;
    QTest::newRow("wider than the box is cut")
        << QStringLiteral("Back_Heat_Time 00:00:00") << right << false << 48;
    QTest::newRow("Latin-1 letters")
        << QString::fromLatin1("\xe9t\xe9 \xd7\xf7 \xb0") << left << true << 72;
    QTest::newRow("blanks") << QStringLiteral("  1 ") << right << false << 48;
    QTest::newRow("empty") << QString() << left << false << 48;
    // Left to the label itself.
    QTest::newRow("tab") << QStringLiteral("1\t2") << left << false << 72;
    QTest::newRow("soft hyphen") << QString::fromLatin1("ab\xad"
                                                        "cd")
                                 << left << false << 72;
    QTest::newRow("control code") << QString::fromLatin1("a\x01"
                                                         "b")
                                  << left << false << 72;
    QTest::newRow("beyond Latin-1") << QString::fromUtf8("20 \u2103") << left << false << 72;
    QTest::newRow("too long to keep")
        << "last run " + QString(CaptionRuns::MaxKeptCaption, u'9') << left << false << 72;
}

void TestBoardLabel::paintsAsTheLabelWould()
{
    QFETCH(QString, caption);
    QFETCH(int, alignment);
    QFETCH(bool, bold);
    QFETCH(int, width);

    const BoardLabelPlace place{u"LblTest", 0,     0,    width, Qt::Alignment(alignment),
                                bold,       false, true, u""};
    QWidget page;
    auto *label = new BoardLabel(place, &page);
    label->setCaption(caption);
    label->setFontColor(colors::Lime);

    auto *reference = new QLabel(&page);
    reference->setTextFormat(Qt::PlainText);
    reference->setAlignment(Qt::Alignment(alignment));
    reference->setAutoFillBackground(true);
    reference->setPalette(label->palette());
    reference->setFont(label->font());
    reference->setGeometry(label->geometry());
    reference->setText(caption);

    const QImage painted = label->grab().toImage();
    const QImage expected = reference->grab().toImage();
    QCOMPARE(painted.size(), expected.size());
    QVERIFY2(painted == expected, "the caption's pixels differ from the label's own painting");

    // Shown again later: from what was kept of it.
    label->setCaption(QStringLiteral("other"));
    label->grab();
    label->setCaption(caption);
    QVERIFY(label->grab().toImage() == expected);

    reference->setText(QString());
    if (!caption.trimmed().isEmpty())
        QVERIFY(painted != reference->grab().toImage()); // ink was drawn
}

// The kept runs are bounded: past the limit they are forgotten and laid out
// afresh, still right.
void TestBoardLabel::keptCaptionsAreBounded()
{
    CaptionRuns runs(qApp->font());
    const QFontMetricsF metrics(qApp->font());
    for (int n = 0; n <= CaptionRuns::MaxKept + 10; ++n) {
        const QString caption = QString::number(n);
        const CaptionRuns::Shaped *shaped = runs.shape(caption);
        QVERIFY(shaped);
        QCOMPARE(shaped->width, metrics.horizontalAdvance(caption));
    }
    QCOMPARE(runs.shape(QStringLiteral("7"))->width, metrics.horizontalAdvance(u'7'));
}

// Long captions from the device: what is kept stays small whatever they hold,
// and a caption too long to keep is left to the label, which shows it right.
void TestBoardLabel::keptCaptionsAreBoundedInSize()
{
    CaptionRuns runs(qApp->font());
    qsizetype mostKept = 0;
    for (int n = 0; n < 2000; ++n) {
        QVERIFY(runs.shape(QStringLiteral("last run %1 ").arg(n) +
                           QString(CaptionRuns::MaxKeptCaption - 20, u'x')));
        mostKept = std::max(mostKept, runs.keptCharacters());
    }
    QVERIFY(mostKept <= CaptionRuns::MaxKeptCharacters);
    QVERIFY(mostKept > CaptionRuns::MaxKeptCharacters / 2);
    const QString tooLong(CaptionRuns::MaxKeptCaption + 1, u'y');
    QCOMPARE(runs.shape(tooLong), nullptr); // the label lays it out: see paintsAsTheLabelWould
}

// Row titles and column headers are bold on screen, not only by their font's
// flag: with the font the program installs, each draws clearly more ink than
// the same caption in the regular weight.
void TestBoardLabel::boldCaptionsLookBold_data()
{
    QTest::addColumn<int>("index");
    const auto places = boardlayout::labels();
    for (qsizetype i = 0; i < qsizetype(places.size()); ++i) {
        if (places[i].bold)
            QTest::newRow(QString::fromUtf16(places[i].caption).toUtf8().constData()) << int(i);
    }
}

void TestBoardLabel::boldCaptionsLookBold()
{
    QFETCH(int, index);
    const BoardLabelPlace bold = boardlayout::labels()[index];
    BoardLabelPlace regular = bold;
    regular.bold = false;
    QWidget page;
    const qint64 boldInk = ink((new BoardLabel(bold, &page))->grab().toImage());
    const qint64 regularInk = ink((new BoardLabel(regular, &page))->grab().toImage());
    QVERIFY2(boldInk * 4 >= regularInk * 5, // a quarter more, at least
             qPrintable(QStringLiteral("bold %1, regular %2 (%3)")
                            .arg(boldInk)
                            .arg(regularInk)
                            .arg(QFontInfo(qApp->font()).family())));
}

void TestBoardLabel::staleCaptionsStayReadable_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<bool>("alarmed");
    for (const auto &[name, colour] :
         {std::pair{"lime", colors::Lime}, std::pair{"red", colors::Red},
          std::pair{"gray", colors::Gray}, std::pair{"white", colors::White}}) {
        QTest::addRow("%s on the board", name) << colour << false;
        QTest::addRow("%s on an alarm's ground", name) << colour << true;
    }
}

// The last values are what a user looks for after a Stop, a loss or a
// silence: dimmed, they still read at 4.5:1 against the ground they are
// drawn on, measured on the painted pixels.
void TestBoardLabel::staleCaptionsStayReadable()
{
    QFETCH(QRgb, colour);
    QFETCH(bool, alarmed);
    const BoardLabelPlace place{u"LblTest", 0,     0,    48, Qt::AlignRight | Qt::AlignVCenter,
                                true,       false, true, u""};
    QWidget page;
    auto *label = new BoardLabel(place, &page);
    label->setCaption(QStringLiteral("88.8"));
    label->setFontColor(colour);
    label->setAlarmed(alarmed);
    const auto strongest = [&] { // the ground, and the pixel standing out most from it
        const QImage image = label->grab().toImage();
        const QRgb ground = image.pixel(0, 0);
        double most = 1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, contrast::ratio(image.pixel(x, y), ground));
        return most;
    };
    const double fresh = strongest();
    label->setStale(true);
    const double stale = strongest();
    QVERIFY2(stale >= contrast::Readable, qPrintable(QString::number(stale)));
    QVERIFY(stale <= fresh);
}

QTEST_MAIN(TestBoardLabel)
#include "tst_BoardLabel.moc"

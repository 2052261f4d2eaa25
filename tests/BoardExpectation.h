#pragma once

#include "BoardLabel.h"
#include "FrmVeskMonitor.h"
#include "MemoryStatusBoard.h"

#include <QHash>
#include <QStringList>
#include <QTest>

inline const QHash<QString, QRgb> &expectedColours()
{
    static const QHash<QString, QRgb> colours = {{"white", colors::White},
                                                 {"lime", colors::Lime},
                                                 {"gray", colors::Gray},
                                                 {"red", colors::Red}};
    return colours;
}

// The same expectation on the board without widgets.
inline void verifyBoard(const MemoryStatusBoard &board, const QString &expectation)
{
    const auto &colours = expectedColours();
    for (const QString &item : expectation.split(u';', Qt::SkipEmptyParts)) {
        const QString name = item.section(u'=', 0, 0).trimmed();
        const QString rest = item.section(u'=', 1);
        const QString colour = rest.section(u'|', 1);
        const MemoryStatusBoard::Field *field = board.field(name);
        QVERIFY2(field, qPrintable("no field " + name));
        QCOMPARE(field->caption(), rest.section(u'|', 0, 0));
        QVERIFY2(colours.contains(colour), qPrintable("bad colour in test: " + colour));
        QCOMPARE(QColor(field->fontColor()).name(), QColor(colours[colour]).name());
    }
}

// "LblTemp3=22|lime; LblFan3=ON|gray": what named fields must show.
inline void verifyBoard(const TFormVeskMonitor &window, const QString &expectation)
{
    const auto &colours = expectedColours();
    for (const QString &item : expectation.split(u';', Qt::SkipEmptyParts)) {
        const QString name = item.section(u'=', 0, 0).trimmed();
        const QString rest = item.section(u'=', 1);
        const QString caption = rest.section(u'|', 0, 0);
        const QString colour = rest.section(u'|', 1);
        auto *label = window.findChild<BoardLabel *>(name);
        QVERIFY2(label, qPrintable("no field " + name));
        QCOMPARE(label->caption(), caption);
        QVERIFY2(colours.contains(colour), qPrintable("bad colour in test: " + colour));
        QCOMPARE(QColor(label->fontColor()).name(), QColor(colours[colour]).name());
        QCOMPARE(label->palette().color(QPalette::WindowText).rgb(), colours[colour]);
    }
}

/*
 * Turns a compact expectation string into checks on a board's fields, comparing each named field's
 * caption and then its font colour, with colours compared as text so that a mismatch prints
 * readably.
 */
#pragma once

#include "MemoryStatusBoard.h"
#include "StatusBoard.h"

#include <QHash>
#include <QStringList>
#include <QTest>

// "#rrggbb", as QColor::name() gives it; QtGui is not linked here.
inline QString colourName(QRgb rgb)
{
    // The mask drops the alpha byte, and the padding restores leading zeros: 0xFF00FF00 gives
    // "ff00", then "#00ff00".
    return u'#' + QString::number(rgb & 0xFFFFFFu, 16).rightJustified(6, u'0');
}

inline const QHash<QString, QRgb> &expectedColours()
{
    static const QHash<QString, QRgb> colours = {{"white", colors::White},
                                                 {"lime", colors::Lime},
                                                 {"gray", colors::Gray},
                                                 {"red", colors::Red}};
    return colours;
}

// "LblTemp3=22|lime; LblFan3=ON|gray": what named fields must show, on the
// board without widgets.
inline void verifyBoard(const MemoryStatusBoard &board, const QString &expectation)
{
    const auto &colours = expectedColours();
    for (const QString &item : expectation.split(u';', Qt::SkipEmptyParts)) {
        const QString name = item.section(u'=', 0, 0).trimmed();
        // Splits at the first '=' only, so a caption may itself contain '='; unlike the name, it
        // isn't trimmed.
        const QString rest = item.section(u'=', 1);
        const QString colour = rest.section(u'|', 1);
        const MemoryStatusBoard::Field *field = board.field(name);
        // A failure returns from this helper only; the calling test function runs on.
        QVERIFY2(field, qPrintable("no field " + name));
        QCOMPARE(field->caption(), rest.section(u'|', 0, 0));
        // Checked first because the const lookup below would yield 0, black, for an unknown name.
        QVERIFY2(colours.contains(colour), qPrintable("bad colour in test: " + colour));
        QCOMPARE(colourName(field->fontColor()), colourName(colours[colour]));
    }
}

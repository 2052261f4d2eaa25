#pragma once

#include "BoardLabel.h"
#include "FrmVeskMonitor.h"

#include <QHash>
#include <QStringList>
#include <QTest>

// "LblTemp3=22|lime; LblFan3=ON|gray": what named fields must show.
inline void verifyBoard(const TFormVeskMonitor &window, const QString &expectation)
{
    static const QHash<QString, QRgb> colours = {{"white", colors::White},
                                                 {"lime", colors::Lime},
                                                 {"gray", colors::Gray},
                                                 {"red", colors::Red}};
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

/*
 * Checks a window's labels against a text of items separated by ";", each read as
 * name=caption|colour. A failed check returns from this function only, so the calling test runs on
 * after it.
 */
#pragma once

#include "BoardLabel.h"
#include "FrmVeskMonitor.h"
#include "MemoryBoardExpectation.h"

#include <QTest>

// The same expectation on the window's labels.
inline void verifyBoard(const TFormVeskMonitor &window, const QString &expectation)
{
    const auto &colours = expectedColours();
    for (const QString &item : expectation.split(u';', Qt::SkipEmptyParts)) {
        const QString name = item.section(u'=', 0, 0).trimmed();
        // Takes everything after the first "=", so a caption may contain one itself.
        const QString rest = item.section(u'=', 1);
        const QString caption = rest.section(u'|', 0, 0);
        const QString colour = rest.section(u'|', 1);
        auto *label = window.findChild<BoardLabel *>(name);
        QVERIFY2(label, qPrintable("no field " + name));
        QCOMPARE(label->caption(), caption);
        QVERIFY2(colours.contains(colour), qPrintable("bad colour in test: " + colour));
        QCOMPARE(QColor(label->fontColor()).name(), QColor(colours[colour]).name());
        // What the label shows follows within a frame of the last delivery.
        QTRY_COMPARE(label->palette().color(QPalette::WindowText).rgb(), colours[colour]);
    }
}

#pragma once

#include "DisplayText.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QWidget>

// The title of a box of `parent`'s window: the window's own title without
// what it tells of the moment (the alarm count a box would keep showing
// after it has changed), where the window names it as "boxTitle".
inline QString boxTitleOf(QWidget *parent)
{
    const QVariant fixed = parent->window()->property("boxTitle");
    return fixed.isValid() ? fixed.toString() : parent->window()->windowTitle();
}

// A modal box with one OK button, titled like its window. Its text may hold
// device text: shown as plain text, never as markup, and never more of it
// than fits on a screen. Returns whether the user ticked `option` (a check
// box the box takes over; read before the box goes).
inline bool showPlainTextBox(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                             QCheckBox *option = nullptr)
{
    QMessageBox box(icon, boxTitleOf(parent), QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(displaytext::shortened(text));
    if (option)
        box.setCheckBox(option);
    box.exec();
    return option && option->isChecked();
}

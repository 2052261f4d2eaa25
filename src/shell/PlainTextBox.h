#pragma once

#include "DisplayText.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QWidget>

// A modal box with one OK button, titled like its window. Its text may hold
// device text: shown as plain text, never as markup, and never more of it
// than fits on a screen. Returns whether the user ticked `option` (a check
// box the box takes over; read before the box goes).
inline bool showPlainTextBox(QWidget *parent, QMessageBox::Icon icon, const QString &text,
                             QCheckBox *option = nullptr)
{
    QMessageBox box(icon, parent->window()->windowTitle(), QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(displaytext::shortened(text));
    if (option)
        box.setCheckBox(option);
    box.exec();
    return option && option->isChecked();
}

#pragma once

#include "LineSearch.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class RawConsole;

// The console's find bar (below it) and its Save As: both work through the
// lines held in steps, so the window keeps answering and received lines keep
// arriving while they run.
class ConsoleTools : public QWidget
{
    Q_OBJECT
public:
    ConsoleTools(RawConsole *console, QWidget *parent);

    void openFind();
    void closeFind();
    void findAgain(bool forward);
    bool isSearching() const { return m_search.isRunning(); }

    // Saves all lines held, or the selection. The file dialog is skipped when
    // a path is given. Errors are shown in a box; true when the file was saved.
    bool save(bool selectionOnly, QString path = QString());

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void searchStep();
    void showStatus(const QString &text);

    RawConsole *m_console;
    QLineEdit *m_text;
    QCheckBox *m_matchCase;
    QLabel *m_status;
    LineSearch m_search;
    QTimer m_stepper;
    bool m_saving = false;
};

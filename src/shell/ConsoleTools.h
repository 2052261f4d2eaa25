#pragma once

#include "LineSearch.h"

#include <QDate>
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

    // The name the save dialog proposes: "vesk-console-2026-12-15.txt", or
    // "vesk-selection-..." for the selection.
    static QString proposedName(bool selectionOnly, const QDate &day);
    // A name picked without a suffix gets ".txt"; a name with one keeps it.
    static QString withTextSuffix(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void searchStep();
    void countStep();
    void showStatus(const QString &text);
    void showNotFound(bool notFound);
    QString askForPath(bool selectionOnly);

    RawConsole *m_console;
    QLineEdit *m_text;
    QCheckBox *m_matchCase;
    QLabel *m_status;
    LineSearch m_search;
    QTimer m_stepper;
    MatchCount m_count;
    QTimer m_counter;
    bool m_wrapped = false;
    bool m_saving = false;
};

/*
 * Runs a find bar and a save over the lines a console holds, both in short slices so that the
 * window stays responsive. A search passes from findAgain() to searchStep(), which works until its
 * time is up and leaves the rest to a zero-interval timer; a match is shown in the console and
 * then numbered by countStep() in the same manner. Changing the text or the case rule stops a
 * count under way. Saving loops by itself instead and handles events between chunks, so m_saving
 * keeps a second save from starting inside the first.
 */
#include "ConsoleTools.h"

#include "Exception.h"
#include "LineSaver.h"
#include "PlainTextBox.h"
#include "RawConsole.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>

namespace
{
constexpr int StepMs = 8;                 // at most half a frame of the window's time at once
// The clock is read only after a whole batch, so a slice can overrun StepMs by the time one batch
// takes.
constexpr qsizetype LinesPerCheck = 4096; // lines between looks at the clock
// 4 * 1,048,576 = 4,194,304 bytes per step; a larger step means a longer wait before Cancel is
// noticed.
constexpr qint64 SaveStepBytes = 4 << 20;
} // namespace

ConsoleTools::ConsoleTools(RawConsole *console, QWidget *parent)
    : QWidget(parent), m_console(console)
{
    setObjectName(QStringLiteral("ConsoleFindBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("EdtFind"));
    m_text->setPlaceholderText(QStringLiteral("Find"));
    m_text->installEventFilter(this);
    auto *previous = new QToolButton(this);
    previous->setObjectName(QStringLiteral("BtnFindPrevious"));
    previous->setText(QStringLiteral("\u25B2"));
    previous->setToolTip(QStringLiteral("Previous (Shift+Enter, Shift+F3)"));
    auto *next = new QToolButton(this);
    next->setObjectName(QStringLiteral("BtnFindNext"));
    next->setText(QStringLiteral("\u25BC"));
    next->setToolTip(QStringLiteral("Next (Enter, F3)"));
    m_matchCase = new QCheckBox(QStringLiteral("Match case"), this);
    m_matchCase->setObjectName(QStringLiteral("ChbMatchCase"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("LblFindStatus"));
    m_status->setTextFormat(Qt::PlainText);
    auto *close = new QToolButton(this);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(QStringLiteral("Close (Escape)"));
    layout->addWidget(m_text, 1);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(m_matchCase);
    layout->addWidget(m_status);
    layout->addWidget(close);
    hide();

    // With interval 0 a timer fires as soon as the event loop has dealt with what is waiting, so
    // the work goes on without blocking input.
    m_stepper.setInterval(0);
    connect(&m_stepper, &QTimer::timeout, this, &ConsoleTools::searchStep);
    m_counter.setInterval(0);
    connect(&m_counter, &QTimer::timeout, this, &ConsoleTools::countStep);
    connect(previous, &QToolButton::clicked, this, [this] { findAgain(false); });
    connect(next, &QToolButton::clicked, this, [this] { findAgain(true); });
    connect(close, &QToolButton::clicked, this, &ConsoleTools::closeFind);
    // Typing renews the highlight and takes back the red ground, but starts no search: that waits
    // for Enter, a find key or a button.
    connect(m_text, &QLineEdit::textChanged, this, [this] {
        m_console->setHighlight(m_text->text().toLatin1(), m_matchCase->isChecked());
        m_counter.stop(); // a count of other text is no answer
        m_count.stop();
        showNotFound(false);
    });
    connect(m_matchCase, &QCheckBox::toggled, this, [this](bool matchCase) {
        m_console->setHighlight(m_text->text().toLatin1(), matchCase);
        m_counter.stop();
        m_count.stop();
    });
    connect(console, &RawConsole::findRequested, this, &ConsoleTools::openFind);
    connect(console, &RawConsole::findAgainRequested, this, &ConsoleTools::findAgain);
    connect(console, &RawConsole::saveRequested, this,
            [this](bool selectionOnly) { save(selectionOnly); });
}

void ConsoleTools::openFind()
{
    show();
    // A selection within one line starts the search; one over many lines
    // (Select All of millions) is never made into text just to find that out.
    if (m_console->hasSelection() &&
        m_console->selection().first.line == m_console->selection().second.line)
        m_text->setText(m_console->selectedText());
    m_text->setFocus();
    m_text->selectAll();
    // Needed even after setText(): textChanged is not emitted for unchanged text, and closeFind()
    // has cleared the highlight.
    m_console->setHighlight(m_text->text().toLatin1(), m_matchCase->isChecked());
}

void ConsoleTools::closeFind()
{
    m_stepper.stop();
    m_search = {};
    m_counter.stop();
    m_count.stop();
    m_console->setHighlight({}, true);
    hide();
    m_console->setFocus();
}

void ConsoleTools::findAgain(bool forward)
{
    // With the bar closed, the first request only opens it. isHidden() asks about the bar itself;
    // isVisible() would also be false while its tab is not the current one.
    if (isHidden())
        return openFind();
    // Text beyond Latin-1 was never received: it cannot be found.
    const QString text = m_text->text();
    QByteArray needle = text.toLatin1();
    // toLatin1() replaces what it cannot encode, and the replacement could match received text.
    // One character above 0xFF, such as U+20AC, therefore empties the whole needle.
    for (QChar c : text) {
        if (c.unicode() > 0xFF)
            needle.clear();
    }
    if (needle.isEmpty()) {
        showStatus(text.isEmpty() ? QString() : QStringLiteral("Not found"));
        showNotFound(!text.isEmpty());
        return;
    }
    qsizetype line = 0;
    int column = 0;
    if (m_console->hasSelection()) {
        const auto [from, to] = m_console->selection();
        line = forward ? to.line : from.line;
        column = forward ? to.column : from.column;
    } else if (!forward) {
        line = m_console->lineCount() - 1;
        // Begins behind the last byte of the last line: a line of 10 bytes gives column 11.
        column = int(m_console->store().bytes(line).size()) + 1;
    }
    m_search.start(m_console->store(), needle, m_matchCase->isChecked(), line, column, forward);
    m_counter.stop();
    m_count.stop();
    // Seen only when the search outlasts its first slice; otherwise searchStep() replaces it
    // before the label is painted.
    showStatus(QStringLiteral("Searching\u2026"));
    searchStep();
}

void ConsoleTools::searchStep()
{
    QElapsedTimer clock;
    clock.start();
    // step() returns false while there is more to search. The store is fetched for each step, as
    // lines may have arrived between slices.
    while (!m_search.step(m_console->store(), LinesPerCheck)) {
        if (clock.elapsed() >= StepMs) {
            m_stepper.start(); // the rest after the window's own events
            return;
        }
    }
    m_stepper.stop();
    const LineSearch::Match match = m_search.match();
    if (!match.found()) {
        showStatus(QStringLiteral("Not found"));
        showNotFound(true);
        return;
    }
    showNotFound(false);
    m_console->showFound(match.line, match.start, match.length);
    // Kept in a member because countStep() may write the status many slices later and has to
    // repeat the wrap notice.
    m_wrapped = m_search.wrapped();
    showStatus(m_wrapped ? QStringLiteral("Wrapped around") : QString());
    // Which match this is, and of how many: counted in steps as well.
    m_count.start(m_console->store(), m_text->text().toLatin1(), m_matchCase->isChecked(), match);
    countStep();
}

void ConsoleTools::countStep()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_count.step(m_console->store(), LinesPerCheck)) {
        if (clock.elapsed() >= StepMs) {
            m_counter.start();
            return;
        }
    }
    m_counter.stop();
    if (m_count.ordinal() == 0)
        return; // the match was found in a line added after the count began
    // The third of 12 matches reads "3 of 12", or "Wrapped around, 3 of 12".
    const QString place = QStringLiteral("%1 of %2").arg(m_count.ordinal()).arg(m_count.total());
    showStatus(m_wrapped ? QStringLiteral("Wrapped around, %1").arg(place) : place);
}

void ConsoleTools::showStatus(const QString &text)
{
    m_status->setText(text);
}

void ConsoleTools::showNotFound(bool notFound)
{
    // The state is a property of the field, so a call on every keystroke does not rebuild the
    // palette. A property not yet set reads as false, which fits the starting colours.
    if (m_text->property("notFound").toBool() == notFound)
        return;
    m_text->setProperty("notFound", notFound);
    QPalette colours = m_text->palette();
    colours.setColor(QPalette::Base, notFound
                                         ? QColor(255, 102, 102)
                                         : QApplication::palette(m_text).color(QPalette::Base));
    m_text->setPalette(colours);
}

QString ConsoleTools::proposedName(bool selectionOnly, const QDate &day)
{
    return QStringLiteral("vesk-%1-%2.txt")
        .arg(selectionOnly ? QStringLiteral("selection") : QStringLiteral("console"),
             day.toString(Qt::ISODate));
}

QString ConsoleTools::withTextSuffix(const QString &path)
{
    // "log" becomes "log.txt", while "run.1" stays as it is, since "1" counts as its suffix.
    return QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".txt") : path;
}

QString ConsoleTools::askForPath(bool selectionOnly)
{
    QFileDialog dialog(window(), selectionOnly ? QStringLiteral("Save Selection As")
                                               : QStringLiteral("Save As"));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(proposedName(selectionOnly, QDate::currentDate()));
    // Cancelling gives an empty path, which save() takes as a wish not to save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return withTextSuffix(dialog.selectedFiles().constFirst());
}

bool ConsoleTools::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Taken here: it must not reach the window's default button.
            findAgain(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // Returning true ends the event here, so Escape closes the bar and goes no further.
        if (key->key() == Qt::Key_Escape) {
            closeFind();
            return true;
        }
        // matches() compares with the platform's own find keys, so others than F3 may count.
        if (key->matches(QKeySequence::FindNext) || key->matches(QKeySequence::FindPrevious)) {
            findAgain(key->matches(QKeySequence::FindNext));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ConsoleTools::save(bool selectionOnly, QString path)
{
    if (m_saving || (selectionOnly && !m_console->hasSelection()))
        return false;
    if (path.isEmpty()) {
        path = askForPath(selectionOnly);
        if (path.isEmpty())
            return false;
    }
    // A reference, not a copy: the store can grow while the save runs, so the range is settled
    // once, before the first step.
    const LineStore &lines = m_console->store();
    LineSaver::Range range = LineSaver::everything(lines);
    if (selectionOnly) {
        const auto [from, to] = m_console->selection();
        range = {from.line, from.column, to.line, to.column};
    }
    // Set only after the early returns; an Exception caught below still reaches the reset at the
    // end.
    m_saving = true;
    bool saved = false;
    try {
        LineSaver saver(lines, path, range);
        QProgressDialog progress(QStringLiteral("Saving the console to %1").arg(path),
                                 QStringLiteral("Cancel"), 0, 1000, window());
        progress.setObjectName(QStringLiteral("SaveProgress"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        // The bar would otherwise close and reset itself on reaching 1000, although the loop
        // decides when the save is over.
        progress.setAutoClose(false);
        progress.setAutoReset(false);
        bool cancelled = false;
        for (;;) {
            const bool done = saver.step(lines, SaveStepBytes);
            // Guards the division for an empty range. Multiplying first keeps the fraction: 250 of
            // 2000 lines gives 125 of 1000.
            if (saver.linesTotal() > 0)
                progress.setValue(int(1000 * saver.linesDone() / saver.linesTotal()));
            // Deliveries, painting and the Cancel button between steps.
            QCoreApplication::processEvents();
            // Checked before done, so a Cancel pressed during the last step still leads to
            // cancel() and not to commit().
            if (progress.wasCanceled()) {
                cancelled = true;
                break;
            }
            if (done)
                break;
        }
        if (cancelled) {
            saver.cancel();
        } else {
            saver.commit();
            // Reached only when commit() has not thrown, so true is never returned for a failed
            // save.
            saved = true;
        }
    } catch (const Exception &error) {
        // The saver and the progress dialog are already destroyed here, so the error box does not
        // compete with a modal dialog.
        showPlainTextBox(window(), QMessageBox::Critical, error.message());
    }
    m_saving = false;
    return saved;
}

#include "RawConsole.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

RawConsole::RawConsole(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::Button));
    setPalette(colours);
}

void RawConsole::appendLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int kept = bar->value();
    QString text = lines.join(u'\n');
    if (m_lineCount > 0)
        text.prepend(u'\n');
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    m_lineCount += lines.size();
    // Follow the newest line unless the user has scrolled up to read.
    bar->setValue(following ? bar->maximum() : kept);
}

QString RawConsole::line(qsizetype index) const
{
    if (index < 0 || index >= m_lineCount)
        return {};
    return document()->findBlockByNumber(int(index)).text();
}

#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// The raw serial console: every finished line exactly as received, never
// trimmed. Lines are appended in batches (one edit per delivery) because a
// text layout per line is what makes a console slow.
class RawConsole : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit RawConsole(QWidget *parent = nullptr);

    void appendLines(const QStringList &lines);
    qsizetype lineCount() const { return m_lineCount; }
    QString line(qsizetype index) const;

private:
    qsizetype m_lineCount = 0;
};

#pragma once

#include <QString>
#include <QStringView>

#include <utility>

// Cuts received text into report lines: a carriage return ends a line, a line
// feed is dropped, everything else (NUL and bytes 128-255 included) is kept.
// The unfinished line lives in a string the owner provides, so it survives
// closing and reopening the port.
class LineAssembler
{
public:
    explicit LineAssembler(QString &pendingLine) : m_line(pendingLine) {}

    // Calls onLine(const QString &) for each finished line, in order; the
    // pending line is emptied after onLine returns.
    template <typename OnLine> void feed(QStringView text, OnLine &&onLine)
    {
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c != u'\r' && c != u'\n')
                continue;
            m_line.append(text.sliced(start, i - start));
            start = i + 1;
            if (c == u'\r') {
                std::forward<OnLine>(onLine)(std::as_const(m_line));
                m_line.resize(0);
            }
        }
        m_line.append(text.sliced(start));
    }

private:
    QString &m_line;
};

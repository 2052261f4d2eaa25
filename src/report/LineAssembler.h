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
    template <typename OnLine>
    void feed(QStringView text, OnLine &&onLine)
    {
        qsizetype start = 0;
        while (start < text.size()) {
            const qsizetype cr = text.indexOf(u'\r', start); // a vectorised scan
            const qsizetype end = cr < 0 ? text.size() : cr;
            appendWithoutLineFeeds(text.sliced(start, end - start));
            if (cr < 0)
                return;
            std::forward<OnLine>(onLine)(std::as_const(m_line));
            m_line.resize(0);
            start = cr + 1;
        }
    }

private:
    void appendWithoutLineFeeds(QStringView piece)
    {
        for (qsizetype lf; (lf = piece.indexOf(u'\n')) >= 0; piece = piece.sliced(lf + 1))
            m_line.append(piece.first(lf));
        m_line.append(piece);
    }

    QString &m_line;
};

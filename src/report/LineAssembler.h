#pragma once

#include <QString>
#include <QStringView>

#include <type_traits>
#include <utility>

// Cuts received text into report lines: a carriage return ends a line, a line
// feed is dropped, everything else (NUL and bytes 128-255 included) is kept.
// The unfinished line lives in a string the owner provides, so it survives
// closing and reopening the port.
//
// A device that never sends a carriage return must not fill the memory: a
// line that reaches MaxLineLength characters is handed on as it is, marked as
// cut, and the characters after it start the next line.
class LineAssembler
{
public:
    static constexpr qsizetype MaxLineLength = 64 * 1024; // report lines are under 100

    explicit LineAssembler(QString &pendingLine) : m_line(pendingLine) {}

    // Calls onLine(const QString &line) or onLine(const QString &line, bool
    // cut) for each finished line, in order; the pending line is emptied
    // after onLine returns.
    template <typename OnLine> void feed(QStringView text, OnLine &&onLine)
    {
        qsizetype start = 0;
        while (start < text.size()) {
            const qsizetype cr = text.indexOf(u'\r', start); // a vectorised scan
            const qsizetype end = cr < 0 ? text.size() : cr;
            appendWithoutLineFeeds(text.sliced(start, end - start), onLine);
            if (cr < 0)
                return;
            hand(onLine, false);
            start = cr + 1;
        }
    }

private:
    template <typename OnLine> void hand(OnLine &onLine, bool cut)
    {
        if constexpr (std::is_invocable_v<OnLine &, const QString &, bool>)
            onLine(std::as_const(m_line), cut);
        else
            onLine(std::as_const(m_line));
        m_line.resize(0);
    }

    template <typename OnLine> void appendWithoutLineFeeds(QStringView piece, OnLine &onLine)
    {
        while (!piece.isEmpty()) {
            const qsizetype lf = piece.indexOf(u'\n');
            QStringView kept = lf < 0 ? piece : piece.first(lf);
            piece = lf < 0 ? QStringView() : piece.sliced(lf + 1);
            while (m_line.size() + kept.size() > MaxLineLength) {
                const qsizetype room = MaxLineLength - m_line.size();
                m_line.append(kept.first(room));
                kept = kept.sliced(room);
                hand(onLine, true);
            }
            m_line.append(kept);
        }
    }

    QString &m_line;
};

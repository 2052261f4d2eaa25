/*
 * Walks the text line by line, copying short lines whole and replacing the middle of long ones
 * with a note; line breaks are carried over unchanged.
 */
#include "DisplayText.h"

namespace displaytext
{

QString shortened(QStringView text)
{
    QString shown;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = text.indexOf(u'\n', start);
        qsizetype end = newline < 0 ? text.size() : newline;
        if (end > start && text.at(end - 1) == u'\r')
            --end; // the line break is kept as it is, not counted
        const QStringView line = text.sliced(start, end - start);
        // A line of 300 characters keeps 72 at each end and reports 156 left out.
        if (line.size() > MaxShownLine) {
            shown += line.first(KeptAtEachEnd);
            shown += QStringLiteral(" \u2026 (%1 characters left out) \u2026 ")
                         .arg(line.size() - 2 * KeptAtEachEnd);
            shown += line.last(KeptAtEachEnd);
        } else {
            shown += line;
        }
        if (newline < 0)
            return shown;
        shown += text.sliced(end, newline + 1 - end);
        start = newline + 1;
    }
}

} // namespace displaytext

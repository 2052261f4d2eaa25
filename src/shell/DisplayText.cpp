/*
 * Cuts the middle out of each overlong line of a text and says how much is gone, leaving shorter
 * lines untouched.
 */
#include "DisplayText.h"

namespace displaytext
{

QString shortened(const QString &text)
{
    QString shown;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = text.indexOf(u'\n', start);
        // The newline counts as part of its line, so it stays in the tail of a shortened one.
        const qsizetype end = newline < 0 ? text.size() : newline + 1;
        const QStringView line = QStringView(text).sliced(start, end - start);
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
        start = end;
    }
}

} // namespace displaytext

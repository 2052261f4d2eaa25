/*
 * Makes text fit to show, by cutting its middle out, by writing control codes as escapes, or both.
 * shortened works line by line and leaves control codes alone, while quoted treats the whole text
 * as one line and measures it in escaped form before building anything. shownWidth and
 * appendEscaped must agree on each character, since quoted decides with the one and writes with
 * the other.
 */
#include "DisplayText.h"

namespace displaytext
{
namespace
{
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// How many characters the character takes once escaped.
qsizetype shownWidth(char16_t c)
{
    if (!isControl(c))
        return 1;
    return c == u'\r' || c == u'\n' || c == u'\t' ? 2 : 4;
}

void appendEscaped(QString &shown, QStringView text)
{
    static constexpr char16_t Hex[] = u"0123456789abcdef";
    for (const QChar character : text) {
        const char16_t c = character.unicode();
        if (!isControl(c)) {
            shown += character;
        } else if (c == u'\r') {
            shown += u"\\r";
        } else if (c == u'\n') {
            shown += u"\\n";
        } else if (c == u'\t') {
            shown += u"\\t";
        } else {
            shown += u"\\x";
            // Two digits are enough, as a control code is at most 0x9f: 0x1b gives 1 and b.
            shown += QChar(Hex[c >> 4]);
            shown += QChar(Hex[c & 0xf]);
        }
    }
}
} // namespace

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
        // Puts back the line break, with the carriage return that end stepped over.
        shown += text.sliced(end, newline + 1 - end);
        start = newline + 1;
    }
}

QString escaped(QStringView text)
{
    QString shown;
    appendEscaped(shown, text);
    return shown;
}

QString quoted(QStringView deviceText)
{
    // Measured before anything is copied: a huge line is never escaped whole.
    qsizetype width = 0;
    for (qsizetype i = 0; i < deviceText.size() && width <= MaxShownLine; ++i)
        width += shownWidth(deviceText[i].unicode());
    QString shown;
    if (width <= MaxShownLine) {
        shown.reserve(width);
        appendEscaped(shown, deviceText);
        return shown;
    }
    qsizetype head = 0, headWidth = 0;
    // Needs no bounds check: the text is wider than MaxShownLine, so the limit is reached before
    // its end. An escape is taken whole or not at all: of 100 ESC characters, 18 fit at each end
    // and 64 are left out.
    while (headWidth + shownWidth(deviceText[head].unicode()) <= KeptAtEachEnd)
        headWidth += shownWidth(deviceText[head++].unicode());
    qsizetype tail = deviceText.size(), tailWidth = 0;
    while (tail > head && tailWidth + shownWidth(deviceText[tail - 1].unicode()) <= KeptAtEachEnd)
        tailWidth += shownWidth(deviceText[--tail].unicode());
    appendEscaped(shown, deviceText.first(head));
    shown += QStringLiteral(" \u2026 (%1 characters left out) \u2026 ").arg(tail - head);
    appendEscaped(shown, deviceText.sliced(tail));
    return shown;
}

} // namespace displaytext

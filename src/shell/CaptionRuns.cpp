/*
 * Lays out a caption once and hands back the kept glyph runs with their size, which BoardLabel's
 * painting aligns and draws itself. A null result sends the label to its own painting.
 */
#include "CaptionRuns.h"

#include <QTextLayout>

namespace
{
bool laidOutAsItIs(const QString &caption)
{
    for (QChar character : caption) {
        const char16_t code = character.unicode();
        // Surrogates are refused as well, so characters outside the basic plane are left to the
        // label.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0xAD ||
            character.category() == QChar::Other_Format || character.isSurrogate() ||
            code == QChar::LineSeparator || code == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}
} // namespace

const CaptionRuns::Shaped *CaptionRuns::shape(const QString &caption)
{
    if (const auto kept = m_kept.constFind(caption); kept != m_kept.cend())
        return &*kept;
    if (caption.size() > MaxKeptCaption || !laidOutAsItIs(caption))
        return nullptr;
    if (m_kept.size() >= MaxKept || m_keptCharacters + caption.size() > MaxKeptCharacters) {
        // Clearing, like the insert below, can invalidate pointers returned earlier: use a result
        // before the next call.
        m_kept.clear();
        m_keptCharacters = 0;
    }
    m_keptCharacters += caption.size();

    // One unwrapped line with trailing blanks counted: a label's layout.
    QTextLayout layout(caption, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setPosition(QPointF(0, 0));
    layout.endLayout();

    Shaped shaped;
    // The runs are copied out, as the layout ends with this call.
    shaped.runs = layout.glyphRuns();
    shaped.width = line.naturalTextWidth();
    shaped.height = line.ascent() + line.descent();
    return &*m_kept.insert(caption, std::move(shaped));
}

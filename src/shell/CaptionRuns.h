#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>

// Captions laid out once and kept, as glyph runs of one font. Board captions
// change with every report line but mostly repeat earlier ones (readings
// move within a narrow band), so painting them rarely shapes text.
class CaptionRuns
{
public:
    struct Shaped {
        QList<QGlyphRun> runs; // from the origin, the baseline at the ascent
        qreal width = 0;       // trailing blanks included, as a label counts them
        qreal height = 0;
    };

    explicit CaptionRuns(const QFont &font) : m_font(font) {}

    // A caption with no control or formatting character, of at most
    // MaxKeptCaption characters; nullptr for any other, which a label must
    // lay out itself.
    const Shaped *shape(const QString &caption);
    qsizetype keptCharacters() const { return m_keptCharacters; }

    // Device text chooses the captions, so what is kept is bounded in size,
    // not only in count: past either bound everything is forgotten at once,
    // to start afresh. Board captions are a few characters long.
    static constexpr qsizetype MaxKept = 4096;
    static constexpr qsizetype MaxKeptCaption = 256;
    static constexpr qsizetype MaxKeptCharacters = 64 * 1024;

private:
    QFont m_font;
    QHash<QString, Shaped> m_kept;
    qsizetype m_keptCharacters = 0;
};

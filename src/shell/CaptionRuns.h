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

    // A caption with no control or formatting character; nullptr for any
    // other, which a label must lay out itself.
    const Shaped *shape(const QString &caption);

    static constexpr qsizetype MaxKept = 4096; // then forgotten at once, to start afresh

private:
    QFont m_font;
    QHash<QString, Shaped> m_kept;
};

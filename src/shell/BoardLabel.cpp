#include "BoardLabel.h"

#include "Contrast.h"

#include "CaptionRuns.h"
#include "StatusBoardLayout.h"

#include <QEvent>
#include <QHash>
#include <QPainter>

void BoardUpdates::showAll()
{
    for (BoardLabel *label : m_changed)
        label->showChanges();
    m_changed.clear();
}

BoardLabel::BoardLabel(const BoardLabelPlace &place, QWidget *parent, BoardUpdates *updates)
    : QLabel(parent), m_updates(updates), m_autoSize(place.autoSize)
{
    setObjectName(QString::fromUtf16(place.name));
    // Device bytes end up in captions: never let Qt read them as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(place.alignment);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgb(colors::Black));
    colours.setColor(QPalette::WindowText, QColor::fromRgb(m_color));
    setPalette(colours);
    if (place.bold) {
        QFont bold = font();
        bold.setBold(true);
        setFont(bold);
    }
    // A fixed size also spares every caption change a layout request.
    move(place.x, place.y);
    setFixedSize(place.width, boardlayout::LabelHeight);
    m_caption = QString::fromUtf16(place.caption);
    showChanges();
}

void BoardLabel::setCaption(const QString &caption)
{
    m_reported = true;
    if (m_updates)
        m_updates->m_reported = true;
    if (m_stale) {
        m_stale = false;
        changed();
    }
    if (caption == m_caption)
        return;
    m_caption = caption;
    changed();
}

void BoardLabel::setFontColor(QRgb color)
{
    if (color == m_color)
        return;
    m_color = color;
    changed();
}

void BoardLabel::setStale(bool stale)
{
    if (stale == m_stale || (stale && !m_reported))
        return;
    m_stale = stale;
    changed();
}

void BoardLabel::setAlarmed(bool alarmed)
{
    if (alarmed == m_alarmed)
        return;
    m_alarmed = alarmed;
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgb(ground()));
    setPalette(colours);
    showChanges(); // a stale caption is dimmed against its new ground at once
}

void BoardLabel::changed()
{
    if (!m_updates)
        return showChanges();
    if (!m_changed) {
        m_changed = true;
        m_updates->changed(this);
    }
}

void BoardLabel::showChanges()
{
    m_changed = false;
    const QRgb shown = m_stale ? contrast::dimmed(m_color, ground(), StaleShare) : m_color;
    if (palette().color(QPalette::WindowText).rgba() != shown) {
        QPalette colours = palette(); // a palette change is costly; most lines keep the colour
        colours.setColor(QPalette::WindowText, QColor::fromRgb(shown));
        setPalette(colours);
    }
    if (m_caption == text())
        return;
    setText(m_caption);
    if (m_autoSize) {
        setMinimumWidth(0); // the hint never reports less than the minimum
        setFixedWidth(sizeHint().width());
    }
}

// Captions change with every report line: each paint shows a new text.
// Laid out as the label itself would, from the kept runs of earlier
// captions. Anything unusual is left to the label.
void BoardLabel::paintEvent(QPaintEvent *event)
{
    const CaptionRuns::Shaped *shaped = captionRuns().shape(text());
    if (!shaped || margin() != 0 || indent() > 0 || frameWidth() != 0)
        return QLabel::paintEvent(event);
    const QRectF box = contentsRect();
    qreal x = box.x();
    qreal y = box.y();
    if (alignment() & Qt::AlignRight)
        x += box.width() - shaped->width;
    else if (alignment() & Qt::AlignHCenter)
        x += (box.width() - shaped->width) / 2;
    if (alignment() & Qt::AlignBottom)
        y += box.height() - shaped->height;
    else if (alignment() & Qt::AlignVCenter)
        y += (box.height() - shaped->height) / 2;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    for (const QGlyphRun &run : shaped->runs)
        painter.drawGlyphRun(QPointF(x, y), run);
}

void BoardLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_runs.reset();
    QLabel::changeEvent(event);
}

CaptionRuns &BoardLabel::captionRuns()
{
    if (!m_runs) {
        // Held by the labels alone, so the runs go with the last of them.
        static QHash<QString, std::weak_ptr<CaptionRuns>> shared;
        std::weak_ptr<CaptionRuns> &entry = shared[font().key()];
        m_runs = entry.lock();
        if (!m_runs) {
            m_runs = std::make_shared<CaptionRuns>(font());
            entry = m_runs;
        }
    }
    return *m_runs;
}

void BoardLabel::buildBoard(QWidget *page, BoardUpdates *updates)
{
    for (const BoardLabelPlace &place : boardlayout::labels())
        new BoardLabel(place, page, updates);
}

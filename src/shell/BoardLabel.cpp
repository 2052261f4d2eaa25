#include "BoardLabel.h"

#include "StatusBoardLayout.h"

BoardLabel::BoardLabel(const BoardLabelPlace &place, QWidget *parent)
    : QLabel(parent), m_autoSize(place.autoSize)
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
    setCaption(QString::fromUtf16(place.caption));
}

void BoardLabel::setCaption(const QString &caption)
{
    if (caption == text())
        return;
    setText(caption);
    if (m_autoSize) {
        setMinimumWidth(0); // the hint never reports less than the minimum
        setFixedWidth(sizeHint().width());
    }
}

void BoardLabel::setFontColor(QRgb color)
{
    if (color == m_color)
        return; // a palette change is costly; most lines keep the colour
    m_color = color;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, QColor::fromRgb(color));
    setPalette(colours);
}

void BoardLabel::buildBoard(QWidget *page)
{
    for (const BoardLabelPlace &place : boardlayout::labels())
        new BoardLabel(place, page);
}

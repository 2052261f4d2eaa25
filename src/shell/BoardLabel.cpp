#include "BoardLabel.h"

#include "StatusBoardLayout.h"

BoardLabel::BoardLabel(const BoardLabelSpec &spec, QWidget *parent)
    : QLabel(parent), m_autoSize(spec.autoSize)
{
    setObjectName(QString::fromUtf16(spec.name));
    // Device bytes end up in captions: never let Qt read them as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(spec.alignment);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgb(colors::Black));
    colours.setColor(QPalette::WindowText, QColor::fromRgb(m_color));
    setPalette(colours);
    if (spec.bold) {
        QFont bold = font();
        bold.setBold(true);
        setFont(bold);
    }
    // A fixed size also spares every caption change a layout request.
    move(spec.x, spec.y);
    setFixedSize(spec.width, boardlayout::LabelHeight);
    setCaption(QString::fromUtf16(spec.caption));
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
    for (const BoardLabelSpec &spec : boardlayout::labels())
        new BoardLabel(spec, page);
}

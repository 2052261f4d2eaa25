#pragma once

#include "StatusBoard.h"

#include <QLabel>

#include <memory>

class CaptionRuns;
struct BoardLabelPlace;

// A status board label: white-on-black plain text in a fixed box that cuts
// what does not fit, unless it is one of the few that take their text's width.
class BoardLabel : public QLabel, public StatusField
{
    Q_OBJECT
public:
    explicit BoardLabel(const BoardLabelPlace &place, QWidget *parent);

    QString caption() const override { return text(); }
    void setCaption(const QString &caption) override;
    void setFontColor(QRgb color) override;
    QRgb fontColor() const { return m_color; }

    // Builds every label of the designed board on the given page.
    static void buildBoard(QWidget *page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    CaptionRuns &captionRuns();

    std::shared_ptr<CaptionRuns> m_runs; // shared by the labels of one font
    bool m_autoSize;
    QRgb m_color = colors::White;
};

#pragma once

#include "StatusBoard.h"

#include <QLabel>

#include <memory>
#include <utility>
#include <vector>

class BoardLabel;
class CaptionRuns;
struct BoardLabelPlace;

// The labels changed while a batch of lines is parsed. Under a flood one
// delivery sets a label many times: only its last caption and colour are
// shown, once, when the batch ends.
class BoardUpdates
{
public:
    void changed(BoardLabel *label) { m_changed.push_back(label); }
    void showAll();
    // A report wrote to the board (a value like the last counts too) since
    // the last call.
    bool takeReported() { return std::exchange(m_reported, false); }

private:
    friend class BoardLabel;
    std::vector<BoardLabel *> m_changed;
    bool m_reported = false;
};

// A status board label: white-on-black plain text in a fixed box that cuts
// what does not fit, unless it is one of the few that take their text's width.
// Its caption and colour are the field's at once; the label shows them when
// its batch ends (at once when it has none).
class BoardLabel : public QLabel, public StatusField
{
    Q_OBJECT
public:
    BoardLabel(const BoardLabelPlace &place, QWidget *parent, BoardUpdates *updates = nullptr);

    QString caption() const override { return m_caption; }
    void setCaption(const QString &caption) override;
    void setFontColor(QRgb color) override;
    QRgb fontColor() const { return m_color; }

    // A stale reading is drawn dimmed (its colour moved toward its ground by
    // up to StaleShare, as far as it stays readable: 4.5:1) until a report
    // writes it again. Labels no report has written are never stale.
    static constexpr double StaleShare = 0.4;
    void setStale(bool stale);
    bool isStale() const { return m_stale; }

    // A reading whose alarm is raised sits on a dark red ground until it
    // clears: dark enough that red on it reads at 4.5:1.
    static constexpr QRgb AlarmGround = 0xff300000;
    void setAlarmed(bool alarmed);
    bool isAlarmed() const { return m_alarmed; }
    QRgb ground() const { return m_alarmed ? AlarmGround : colors::Black; }

    // Builds every label of the designed board on the given page.
    static void buildBoard(QWidget *page, BoardUpdates *updates);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class BoardUpdates;
    void changed();
    void showChanges();
    CaptionRuns &captionRuns();

    std::shared_ptr<CaptionRuns> m_runs; // shared by the labels of one font
    BoardUpdates *m_updates;
    bool m_autoSize;
    bool m_changed = false; // waits in its batch
    QString m_caption;
    QRgb m_color = colors::White;
    bool m_reported = false; // a report has written it
    bool m_stale = false;
    bool m_alarmed = false;
};

#include "TrendsWindow.h"

#include "ReadingHistory.h"
#include "TrendChart.h"
#include "TrendFrame.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

TrendsWindow::TrendsWindow(const ReadingHistory &history, int row, QWidget *parent)
    : QWidget(parent, Qt::Window), m_history(history), m_row(row),
      m_chart(new TrendChart(history, row, this)), m_spans(new QButtonGroup(this)),
      m_readout(new QLabel(this)), m_kept(new QLabel(this))
{
    const QString title = QString::fromUtf16(boardfields::rows()[std::size_t(row)].title);
    setObjectName(QStringLiteral("TrendsWindow"));
    setWindowTitle(QStringLiteral("%1 history").arg(title));
    setAttribute(Qt::WA_DeleteOnClose);
    // Strips alone need little height; a level's panes want room.
    const TrendFrame &rowLayout = m_chart->lastFrame(); // its panes, before any paint
    resize(760, rowLayout.panes.empty() ? 130 + 16 * int(rowLayout.strips.size()) : 460);

    auto *bar = new QHBoxLayout;
    struct SpanButton {
        TrendRange::Span span;
        const char16_t *caption;
        const char16_t *name;
    };
    constexpr SpanButton spans[] = {
        {TrendRange::Span::Hour, u"Last hour", u"BtnHour"},
        {TrendRange::Span::Day, u"Last day", u"BtnDay"},
        {TrendRange::Span::Week, u"Last week", u"BtnWeek"},
        {TrendRange::Span::All, u"All", u"BtnAll"},
    };
    for (const auto &[span, caption, name] : spans) {
        auto *button = new QPushButton(QString::fromUtf16(caption), this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setObjectName(QString::fromUtf16(name));
        m_spans->addButton(button, int(span));
        bar->addWidget(button);
    }
    m_spans->button(int(TrendRange::Span::Hour))->setChecked(true);
    connect(m_spans, &QButtonGroup::idClicked, this, [this](int span) {
        m_chart->range().show(TrendRange::Span(span));
        m_chart->update();
        showRangeState();
    });
    bar->addStretch();
    m_kept->setObjectName(QStringLiteral("LblHistoryKept"));
    m_kept->setTextFormat(Qt::PlainText);
    bar->addWidget(m_kept);

    m_readout->setObjectName(QStringLiteral("LblReadout"));
    m_readout->setTextFormat(Qt::PlainText); // device text is shown as it came
    m_readout->setText(
        QStringLiteral("Wheel: zoom   Drag: move in time   Pointer: the values at that time"));
    m_readout->setMinimumWidth(1); // a long text must not widen the window

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_readout);

    connect(m_chart, &TrendChart::cursorMoved, this, &TrendsWindow::showReadout);
    connect(m_chart, &TrendChart::rangeChanged, this, &TrendsWindow::showRangeState);
    showRangeState();
}

void TrendsWindow::historyChanged()
{
    if (m_chart->range().isFollowing())
        m_chart->update(); // Qt paints once however often this is asked for
    showRangeState();
}

void TrendsWindow::showReadout(qint64 time)
{
    if (time < 0)
        return;
    m_readout->setText(trends::readout(m_history, m_row, time, QLocale().decimalPoint().front()));
}

void TrendsWindow::showRangeState()
{
    const TrendRange &range = m_chart->range();
    // A zoomed or dragged chart belongs to no button until one is pressed.
    if (QAbstractButton *checked = m_spans->checkedButton()) {
        const bool matches =
            range.isFollowing() && !range.isZoomed() && m_spans->id(checked) == int(range.span());
        if (!matches) {
            m_spans->setExclusive(false);
            checked->setChecked(false);
            m_spans->setExclusive(true);
        }
    }
    const qint64 first = m_history.firstTime();
    const QString since = first ? QLocale().toString(QDateTime::fromMSecsSinceEpoch(first),
                                                     QStringLiteral("ddd d MMM HH:mm:ss"))
                                : QStringLiteral("-");
    const QString text =
        QStringLiteral("Kept since %1%2")
            .arg(since, range.isFollowing() ? QStringLiteral(", following") : QString());
    if (m_kept->text() != text)
        m_kept->setText(text);
}

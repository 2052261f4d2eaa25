/*
 * Puts a chart, its span buttons, a readout line and the save actions together in one window. The
 * chart owns the shown range: buttons set it, and the chart's signals and historyChanged() lead to
 * showRangeState(), which brings the buttons and the label back in line with it. Saving takes the
 * range from the chart as well, and both kinds of file end in save(), the one place that writes
 * and reports failure.
 */
#include "TrendsWindow.h"

#include "DisplayText.h"
#include "HistoryCsv.h"
#include "ReadingHistory.h"
#include "TrendFrame.h"

#include "Exception.h"
#include "UserFile.h"

#include <QBuffer>
#include <QImage>
#include <QFontMetrics>
#include <QPainter>
#include <QButtonGroup>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
const QString Hint =
    QStringLiteral("Wheel: zoom   Drag: move in time   Pointer: the values at that time");

// Only a missing suffix is filled in. Whatever follows the last dot counts as one, so "level.3" is
// left without an addition.
QString withSuffix(const QString &path, const QString &suffix)
{
    return QFileInfo(path).suffix().isEmpty() ? path + u'.' + suffix : path;
}
} // namespace

// The history is held by reference, here and in the chart, so it must outlive the window.
TrendsWindow::TrendsWindow(const ReadingHistory &history, int row, QWidget *parent,
                           TrendChart::Clock clock)
    : QWidget(parent, Qt::Window), m_history(history), m_row(row),
      m_chart(new TrendChart(history, row, this)), m_spans(new QButtonGroup(this)),
      m_readout(new QLabel(this)), m_kept(new QLabel(this))
{
    const QString title = QString::fromUtf16(boardfields::rows()[std::size_t(row)].title);
    setObjectName(QStringLiteral("TrendsWindow"));
    setWindowTitle(QStringLiteral("%1 history").arg(title));
    // Closing deletes the window, so it must be created with new, and a plain pointer to it must
    // not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // Has to come before the opening span is chosen below, which asks the chart for now().
    if (clock)
        m_chart->setClock(std::move(clock));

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
        // The span's enum value serves as the button's id, and the click handler casts it back.
        m_spans->addButton(button, int(span));
        bar->addWidget(button);
    }
    // All there is, in the shortest span that holds it.
    const TrendRange::Span fitting = TrendRange::fitting(history.firstTime(), m_chart->now());
    m_chart->range().show(fitting);
    // Ten minutes has no button, so the lookup gives null and the window opens with none pressed.
    if (QAbstractButton *button = m_spans->button(int(fitting)))
        button->setChecked(true);
    // idClicked comes from clicks, not from setChecked(), so pressing the opening button above
    // does not run this.
    connect(m_spans, &QButtonGroup::idClicked, this, [this](int span) {
        m_chart->range().show(TrendRange::Span(span));
        m_chart->update();
        showRangeState();
    });
    bar->addStretch();
    m_kept->setObjectName(QStringLiteral("LblHistoryKept"));
    m_kept->setTextFormat(Qt::PlainText);
    bar->addWidget(m_kept);

    const auto addSaveButton = [&](const QString &caption, const QString &name, auto onClick) {
        auto *button = new QPushButton(caption, this);
        button->setAutoDefault(false);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, onClick);
        bar->addWidget(button);
    };
    addSaveButton(QStringLiteral("Save picture..."), QStringLiteral("BtnSavePicture"), [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save picture"), suggestedName(QStringLiteral("history"), "png"),
            QStringLiteral("PNG pictures (*.png);;All files (*)"));
        // A cancelled dialog returns an empty path.
        if (!path.isEmpty())
            savePicture(path);
    });
    addSaveButton(QStringLiteral("Save readings..."), QStringLiteral("BtnSaveReadings"), [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save readings"), suggestedName(QStringLiteral("readings"), "csv"),
            QStringLiteral("CSV files (*.csv);;All files (*)"));
        if (!path.isEmpty())
            saveReadings(path);
    });

    m_readout->setObjectName(QStringLiteral("LblReadout"));
    m_readout->setTextFormat(Qt::PlainText); // device text is shown as it came
    m_readout->setText(Hint);
    m_readout->setMinimumWidth(1); // a long text must not widen the window

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_chart, 1);
    layout->addWidget(m_readout);
    if (m_chart->sizePolicy().verticalPolicy() == QSizePolicy::Fixed)
        layout->addStretch(1); // a taller window leaves room below, not inside the chart
    resize(sizeHint());

    connect(m_chart, &TrendChart::cursorMoved, this, &TrendsWindow::showReadout);
    connect(m_chart, &TrendChart::rangeChanged, this, &TrendsWindow::showRangeState);
    // The signals tell only of later changes, so the opening state is shown by hand.
    showRangeState();
}

// A fixed range is not repainted for new data, but the label is brought up to date either way, as
// the oldest time kept may have changed.
void TrendsWindow::historyChanged()
{
    if (m_chart->range().isFollowing())
        m_chart->update(); // Qt paints once however often this is asked for
    showRangeState();
}

void TrendsWindow::showReadout(qint64 time)
{
    // A negative time is the chart's sign that the pointer has left, and brings the hint back.
    m_readout->setText(
        time < 0 ? Hint
                 : trends::readout(m_history, m_row, time, QLocale().decimalPoint().front()));
}

void TrendsWindow::showRangeState()
{
    const TrendRange &range = m_chart->range();
    // A zoomed or dragged chart belongs to no button until one is pressed.
    if (QAbstractButton *checked = m_spans->checkedButton()) {
        // This only ever releases a button. Dragging away from the last hour releases it, and
        // dragging back to now follows again without pressing it.
        const bool matches =
            range.isFollowing() && !range.isZoomed() && m_spans->id(checked) == int(range.span());
        if (!matches) {
            // An exclusive group does not let its checked button be unchecked, so the rule is
            // lifted for that one call and restored for the next click.
            m_spans->setExclusive(false);
            checked->setChecked(false);
            m_spans->setExclusive(true);
        }
    }
    // A first time of 0 means that nothing is kept yet, and is shown as "-" rather than as a date
    // in 1970.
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

QString TrendsWindow::suggestedName(const QString &kind, const QString &suffix) const
{
    QString title = QString::fromUtf16(boardfields::rows()[std::size_t(m_row)].title);
    title.replace(u' ', u'-');
    // The day is that of the right edge in local time: today while following, otherwise the day on
    // which the fixed range ends.
    const QDate day = QDateTime::fromMSecsSinceEpoch(m_chart->visibleRange().to).date();
    return QStringLiteral("%1-%2-%3.%4").arg(title, kind, day.toString(Qt::ISODate), suffix);
}

QString TrendsWindow::pictureTitle() const
{
    const TrendRange::Visible shown = m_chart->visibleRange();
    const auto at = [](qint64 ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    // Passing the texts to one arg() call fills the markers in a single pass, so a device name
    // containing "%3" comes out unchanged.
    return QStringLiteral("%1%2, %3 to %4")
        .arg(windowTitle(), m_device.isEmpty() ? QString() : QStringLiteral(" of ") + m_device,
             at(shown.from), at(shown.to));
}

// grab() renders the chart afresh at its present size, and the title goes into a band added above
// it, so no part of the chart is covered.
bool TrendsWindow::savePicture(const QString &path)
{
    const QPixmap chart = m_chart->grab();
    const QFontMetrics metrics(font());
    const int band = metrics.height() + 8;
    QImage picture(chart.width(), chart.height() + band, QImage::Format_RGB32);
    picture.fill(palette().color(QPalette::Window));
    {
        // The block ends the painter before the image is encoded.
        QPainter painter(&picture);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(6, 0, chart.width() - 12, band), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(pictureTitle(), Qt::ElideRight, chart.width() - 12));
        painter.drawPixmap(0, band, chart);
    }
    // Encoded in memory, so that a picture reaches save() as plain bytes just as the readings do.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return save(withSuffix(path, QStringLiteral("png")), png, QStringLiteral("picture"));
}

bool TrendsWindow::saveReadings(const QString &path)
{
    // Asked for once, so both ends belong to the same "now" even while the chart follows.
    const TrendRange::Visible shown = m_chart->visibleRange();
    const QByteArray csv = historycsv::rows(
        m_history, boardfields::rows()[std::size_t(m_row)].fields, shown.from, shown.to);
    return save(withSuffix(path, QStringLiteral("csv")), csv, QStringLiteral("readings"));
}

// Two kinds of failure meet in `reason`: the text write() returns, where empty means success, and
// an Exception thrown anywhere in the block, commit() included. Other exception types pass through
// to the caller. On failure the call returns only after the user has closed the box.
bool TrendsWindow::save(const QString &path, const QByteArray &bytes, const QString &what)
{
    QString reason;
    try {
        UserFile file(path);
        reason = file.write(bytes);
        if (reason.isEmpty()) {
            file.commit();
            return true;
        }
    } catch (const Exception &error) {
        reason = error.message();
    } // a temporary file goes with `file`
    QMessageBox box(QMessageBox::Critical, windowTitle(), QString(), QMessageBox::Ok, this);
    // The format is set before the text, so that a path or reason containing markup is shown
    // literally.
    box.setTextFormat(Qt::PlainText);
    box.setText(displaytext::shortened(
        QStringLiteral("The %1 could not be saved to %2: %3.").arg(what, path, reason)));
    box.exec();
    return false;
}

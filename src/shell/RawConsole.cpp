#include "RawConsole.h"

#include "LineSearch.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

namespace
{
constexpr int Margin = 4;

// Repaints only when the user would see a difference. With many lines held,
// every delivery moves the range but rarely the slider by a pixel.
class QuietScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

    // An append grows the range, then moves the value to the new end: the
    // look is judged once, after both, not on the step between. The bar is
    // always shown, so the range change is kept from the scroll area, which
    // would queue a check whether to show or hide the bar for every delivery;
    // a value change is still passed on.
    void setRangeAndEnd(int maximum, bool toEnd)
    {
        const int before = value();
        m_holding = true;
        {
            const QSignalBlocker quiet(this);
            setRange(0, maximum);
            if (toEnd)
                setValue(maximum);
        }
        m_holding = false;
        sliderChange(SliderRangeChange);
        if (value() != before)
            emit valueChanged(value());
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (m_holding)
            return;
        if (!isVisible()) {
            m_shown = {}; // painted whole when shown
            return;
        }
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                     QStyle::SC_ScrollBarSlider, this);
        const Look look{slider, value() == minimum(), value() == maximum()};
        if (change != SliderStepsChange && look == m_shown)
            return;
        m_shown = look;
        QScrollBar::sliderChange(change);
    }

private:
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look m_shown;
    bool m_holding = false;
};
} // namespace

RawConsole::RawConsole(QWidget *parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::Base,
                     colours.color(QPalette::Button)); // button face, as a read-only box
    setPalette(colours);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    updateMetrics();
    updateScrollRange(true);
}

bool RawConsole::isControlCode(uchar byte)
{
    return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

QString RawConsole::controlCodeLabel(uchar byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QChar(u'0')).toUpper();
}

// Every byte has one glyph, found once: rows are then drawn as glyph runs,
// with no text shaping per row. Control codes have no glyph worth showing
// (and no installed font has the control pictures): they are drawn as a
// small box holding their code in hexadecimal.
void RawConsole::updateMetrics()
{
    const QFontMetricsF metrics(font());
    m_lineHeight = qCeil(metrics.height());
    m_ascent = qCeil(metrics.ascent());
    m_font = QRawFont::fromFont(font());
    m_codeFont = font();
    m_codeFont.setPixelSize(std::max(6, font().pixelSize() * 2 / 3));
    const qreal codeWidth = QFontMetricsF(m_codeFont).horizontalAdvance(QStringLiteral("DD")) + 4;
    for (int byte = 0; byte < 256; ++byte) {
        if (isControlCode(uchar(byte))) {
            m_glyphs[size_t(byte)] = 0;
            m_advance[size_t(byte)] = codeWidth;
            continue;
        }
        // A soft hyphen would draw nothing: it shows as a hyphen.
        const QChar shown = byte == 0xAD ? QChar(u'-') : QChar(byte);
        quint32 glyph = 0;
        int count = 1;
        m_font.glyphIndexesForChars(&shown, 1, &glyph, &count);
        QPointF advance;
        m_font.advancesForGlyphIndexes(&glyph, &advance, 1);
        m_glyphs[size_t(byte)] = glyph;
        m_advance[size_t(byte)] = advance.x();
    }
}

int RawConsole::textWidth() const
{
    return std::max(1, viewport()->width() - 2 * Margin);
}

int RawConsole::rowsPerPage() const
{
    return std::max(1, viewport()->height() / m_lineHeight);
}

bool RawConsole::isFollowingEnd() const
{
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

void RawConsole::updateScrollRange(bool follow)
{
    QScrollBar *bar = verticalScrollBar();
    const int lines = int(std::min<qsizetype>(m_store.size(), INT_MAX));
    if (bar->pageStep() != rowsPerPage())
        bar->setPageStep(rowsPerPage()); // even the same step repaints the bar
    // Long wrapped lines at the end can take more rows than the count of
    // lines suggests: the range then reaches the line that the end's view
    // starts in, so every line before it can be scrolled to.
    const int last = std::max(0, lines - rowsPerPage());
    const int reach = int(std::min<qsizetype>(m_endViewReach, std::max(0, lines - 1)));
    static_cast<QuietScrollBar *>(bar)->setRangeAndEnd(std::max(last, reach), follow);
    m_shownLines = m_store.size();
}

// While following the end of a full view, the rows on screen only move up:
// the pixels are moved and just the new rows at the bottom are painted.
void RawConsole::flushAppends()
{
    if (m_shownLines == m_store.size() || !isVisible())
        return;
    const bool follow = isFollowingEnd(); // the user's place is kept when scrolled up
    const int viewHeight = viewport()->height();
    const bool shift = follow && m_viewFilled && !m_hasSelection;
    int newRows = 0;
    for (qsizetype line = m_shownLines;
         shift && line < m_store.size() && newRows * m_lineHeight < viewHeight; ++line)
        newRows += int(wrapRows(line).size());
    m_appending = true;
    updateScrollRange(follow);
    m_appending = false;
    if (shift && newRows * m_lineHeight < viewHeight)
        viewport()->scroll(0, -newRows * m_lineHeight);
    else
        viewport()->update(); // coalesced: painted at most once per frame
}

void RawConsole::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    m_viewFilled = false; // painted whole when shown
    flushAppends();
}

void RawConsole::scrollContentsBy(int, int)
{
    if (!m_appending)
        viewport()->update();
}

QVector<QPair<int, int>> RawConsole::wrapRows(qsizetype line) const
{
    QVector<QPair<int, int>> rows;
    const QByteArrayView bytes = m_store.bytes(line);
    const qreal width = textWidth();
    int start = 0;
    while (true) {
        qreal used = 0;
        int lastBlank = -1;
        int i = start;
        for (; i < bytes.size(); ++i) {
            const qreal advance = m_advance[uchar(bytes[i])];
            if (used + advance > width && i > start)
                break;
            used += advance;
            if (bytes[i] == ' ')
                lastBlank = i;
        }
        if (i >= bytes.size()) {
            rows.append({start, int(bytes.size())});
            return rows;
        }
        const int end = lastBlank >= start ? lastBlank + 1 : i; // after a blank, or anywhere
        rows.append({start, end});
        start = end;
    }
}

void RawConsole::drawGlyphs(QPainter &painter, const VisualRow &row, QByteArrayView bytes) const
{
    const qreal baseline = row.top + m_ascent;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    qreal x = Margin;
    for (int i = row.start; i < row.end; ++i) {
        const uchar byte = uchar(bytes[i]);
        if (isControlCode(byte)) {
            const QRectF box(x + 1, row.top + 1, m_advance[byte] - 2, m_lineHeight - 2);
            painter.save();
            painter.setFont(m_codeFont);
            painter.drawRect(box);
            painter.drawText(box, Qt::AlignCenter, controlCodeLabel(byte));
            painter.restore();
        } else {
            glyphs.append(m_glyphs[byte]);
            positions.append(QPointF(x, baseline));
        }
        x += m_advance[byte];
    }
    if (glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(m_font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

void RawConsole::drawRow(QPainter &painter, const VisualRow &row, QByteArrayView bytes,
                         bool cut) const
{
    int selectStart = row.end, selectEnd = row.end;
    if (m_hasSelection) {
        const Position from = std::min(m_anchor, m_cursor), to = std::max(m_anchor, m_cursor);
        const Position rowStart{row.line, row.start}, rowEnd{row.line, row.end};
        if (from < rowEnd && rowStart < to) {
            selectStart = from.line == row.line ? std::max(from.column, row.start) : row.start;
            selectEnd = to.line == row.line ? std::min(to.column, row.end) : row.end;
        }
    }
    auto xAt = [&](int column) {
        qreal x = Margin;
        for (int i = row.start; i < column; ++i)
            x += m_advance[uchar(bytes[i])];
        return x;
    };
    if (!m_highlight.isEmpty()) {
        // Marks of the text being found: behind the glyphs, like a marker pen.
        const int first = std::max(0, row.start - int(m_highlight.size()) + 1);
        for (int at = LineSearch::find(bytes, m_highlight, m_highlightCase, first);
             at >= 0 && at < row.end;
             at = LineSearch::find(bytes, m_highlight, m_highlightCase, at + 1)) {
            const int from = std::max(at, row.start);
            const int to = std::min(at + int(m_highlight.size()), row.end);
            painter.fillRect(QRectF(xAt(from), row.top, xAt(to) - xAt(from), m_lineHeight),
                             QColor(255, 230, 0));
        }
    }
    painter.setPen(palette().color(QPalette::Text));
    drawGlyphs(painter, row, bytes);
    if (row.end == bytes.size() && cut) {
        // Not part of the text (copying and replay give the bytes alone):
        // tells the user that no carriage return ended this line.
        painter.save();
        painter.setFont(m_codeFont);
        const QString label = cutMarkerLabel();
        const qreal width = QFontMetricsF(m_codeFont).horizontalAdvance(label) + 4;
        const QRectF box(xAt(row.end) + 1, row.top + 1, width, m_lineHeight - 2);
        painter.setPen(palette().color(QPalette::Highlight));
        painter.drawRect(box);
        painter.drawText(box, Qt::AlignCenter, label);
        painter.restore();
    }
    if (selectStart < selectEnd) {
        const QRectF band(xAt(selectStart), row.top, xAt(selectEnd) - xAt(selectStart),
                          m_lineHeight);
        painter.fillRect(band, palette().color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(band);
        painter.setPen(palette().color(QPalette::HighlightedText));
        drawGlyphs(painter, row, bytes);
        painter.restore();
    }
}

// Lays out and paints only the lines on screen. At the end of the console the
// newest line sits at the bottom; scrolled up, the top line is the bar's value.
void RawConsole::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(QStringLiteral("Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(m_hasSelection);
    menu.addAction(QStringLiteral("Select All"), this, [this] { selectAll(); })
        ->setShortcut(QKeySequence::SelectAll);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Find..."), this, [this] { emit findRequested(); })
        ->setShortcut(QKeySequence::Find);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Save As..."), this, [this] { emit saveRequested(false); })
        ->setShortcut(QKeySequence::Save);
    menu.addAction(QStringLiteral("Save Selection As..."), this,
                   [this] { emit saveRequested(true); })
        ->setEnabled(m_hasSelection);
    menu.exec(event->globalPos());
}

void RawConsole::showFound(qsizetype line, int start, int length)
{
    if (line < 0 || line >= m_store.size())
        return;
    m_anchor = {line, start};
    m_cursor = {line, start + length};
    m_hasSelection = true;
    QScrollBar *bar = verticalScrollBar();
    const qsizetype top = bar->value();
    if (line < top || line >= top + rowsPerPage() - 1 || isFollowingEnd())
        bar->setValue(int(std::clamp<qsizetype>(line - rowsPerPage() / 2, 0, bar->maximum())));
    viewport()->update();
}

void RawConsole::setHighlight(const QByteArray &text, bool matchCase)
{
    if (text == m_highlight && matchCase == m_highlightCase)
        return;
    m_highlight = text;
    m_highlightCase = matchCase;
    viewport()->update();
}

void RawConsole::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setFont(font());
    m_rows.clear();
    const int height = viewport()->height();
    const qsizetype count = m_shownLines;
    if (count == 0) {
        m_viewFilled = false;
        return;
    }
    if (isFollowingEnd()) {
        int bottom = height;
        for (qsizetype line = count - 1; line >= 0 && bottom > 0; --line) {
            const auto rows = wrapRows(line);
            for (qsizetype r = rows.size() - 1; r >= 0 && bottom > 0; --r) {
                bottom -= m_lineHeight;
                m_rows.prepend({line, rows[r].first, rows[r].second, bottom});
            }
        }
        m_viewFilled = bottom <= 0;
        // The line the end's view starts in, one further when its start is
        // above the view: the range must reach it (see updateScrollRange).
        qsizetype reach = 0;
        if (!m_rows.isEmpty())
            reach = m_rows.front().line + (m_rows.front().start > 0 ? 1 : 0);
        m_endViewReach = reach;
        const int last = int(std::max<qsizetype>(0, count - rowsPerPage()));
        if (std::max<qsizetype>(last, std::min(reach, count - 1)) !=
            verticalScrollBar()->maximum()) // only where long lines make it differ
            QMetaObject::invokeMethod(
                this, [this] { updateScrollRange(isFollowingEnd()); }, Qt::QueuedConnection);
        if (bottom > 0) { // fewer lines than the view holds: they start at the top
            for (VisualRow &row : m_rows)
                row.top -= bottom;
        }
    } else {
        m_viewFilled = false;
        int top = 0;
        for (qsizetype line = verticalScrollBar()->value(); line < count && top < height; ++line) {
            for (const auto &row : wrapRows(line)) {
                m_rows.append({line, row.first, row.second, top});
                top += m_lineHeight;
                if (top >= height)
                    break;
            }
        }
    }
    const QRect dirty = event->rect();
    for (const VisualRow &row : m_rows) {
        if (row.top + m_lineHeight > dirty.top() && row.top <= dirty.bottom()) {
            // The flag first: a view of the bytes lasts only until the next call into the store.
            const bool cut = m_store.isCut(row.line);
            drawRow(painter, row, m_store.bytes(row.line), cut);
        }
    }
}

void RawConsole::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange(isFollowingEnd());
}

void RawConsole::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateMetrics();
    QAbstractScrollArea::changeEvent(event);
}

RawConsole::Position RawConsole::positionAt(const QPoint &point) const
{
    if (m_rows.isEmpty())
        return {};
    const VisualRow *row = &m_rows.front();
    for (const VisualRow &candidate : m_rows) {
        if (point.y() >= candidate.top)
            row = &candidate;
    }
    const QByteArrayView bytes = m_store.bytes(row->line);
    qreal x = Margin;
    int column = row->start;
    for (; column < row->end; ++column) {
        const qreal advance = m_advance[uchar(bytes[column])];
        if (point.x() < x + advance / 2)
            break;
        x += advance;
    }
    return {row->line, column};
}

void RawConsole::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    m_anchor = m_cursor = positionAt(event->position().toPoint());
    m_selecting = true;
    m_hasSelection = false;
    viewport()->update();
}

void RawConsole::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return QAbstractScrollArea::mouseMoveEvent(event);
    m_cursor = positionAt(event->position().toPoint());
    m_hasSelection = m_cursor != m_anchor;
    viewport()->update();
}

void RawConsole::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_selecting && event->button() == Qt::LeftButton) {
        m_cursor = positionAt(event->position().toPoint());
        m_hasSelection = m_cursor != m_anchor;
        m_selecting = false;
        viewport()->update();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

QString RawConsole::selectedText() const
{
    if (!m_hasSelection)
        return {};
    const Position from = std::min(m_anchor, m_cursor), to = std::max(m_anchor, m_cursor);
    QString text;
    for (qsizetype line = from.line; line <= to.line; ++line) {
        const QByteArrayView bytes = m_store.bytes(line);
        const int start = line == from.line ? from.column : 0;
        const int end = line == to.line ? to.column : int(bytes.size());
        text += QString::fromLatin1(bytes.sliced(start, std::max(0, end - start)));
        if (line != to.line)
            text += u'\n';
    }
    return text;
}

void RawConsole::selectAll()
{
    if (m_store.size() == 0)
        return;
    m_anchor = {0, 0};
    m_cursor = {m_store.size() - 1, int(m_store.bytes(m_store.size() - 1).size())};
    m_hasSelection = true;
    viewport()->update();
}

void RawConsole::copy() const
{
    if (m_hasSelection)
        QApplication::clipboard()->setText(selectedText());
}

void RawConsole::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    if (event->matches(QKeySequence::Find))
        emit findRequested();
    else if (event->matches(QKeySequence::FindNext) || event->matches(QKeySequence::FindPrevious))
        emit findAgainRequested(event->matches(QKeySequence::FindNext));
    else if (event->matches(QKeySequence::Save))
        emit saveRequested(false);
    else if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        bar->setValue(bar->minimum());
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        bar->setValue(bar->maximum());
    else if (event->key() == Qt::Key_PageUp)
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    else if (event->key() == Qt::Key_PageDown)
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (event->key() == Qt::Key_Up)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->key() == Qt::Key_Down)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else
        return event->ignore(); // Enter goes on to the window's default button
    viewport()->update();
}

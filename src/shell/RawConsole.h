#pragma once

#include "LineStore.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QRawFont>
#include <QVector>

#include <array>

// The raw serial console: every finished line exactly as received, never
// trimmed, for as long as the program runs. Lines are held compactly (compressed,
// see LineStore) and only the rows on screen are laid out and painted,
// so its cost per line stays the same after weeks of output.
//
// Word wrap breaks at the last blank that fits, or anywhere in a long word.
// The view follows the newest line unless the user has scrolled up. Control
// characters are drawn as boxes showing their code and copied as received.
class RawConsole : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit RawConsole(QWidget *parent = nullptr);

    // Stores a line; the view catches up at the next flushAppends(). A cut
    // line (one that reached the longest line kept whole) ends in a marker.
    void appendLine(QStringView line, bool cut = false) { m_store.append(line, cut); }
    // Shows what was appended: call once per batch (a repaint once per frame).
    // A hidden console catches up when it is shown.
    void flushAppends();

    qsizetype lineCount() const { return m_store.size(); }
    QString line(qsizetype index) const { return m_store.line(index); }
    const LineStore &store() const { return m_store; }
    // Where the receive path appends; the view catches up at flushAppends().
    LineStore &store() { return m_store; }

    struct Position {
        qsizetype line = 0;
        int column = 0;
        auto operator<=>(const Position &) const = default;
    };
    QString selectedText() const;
    void selectAll();
    void copy() const;
    bool isFollowingEnd() const;
    bool hasSelection() const { return m_hasSelection; }
    // The selection in order, its end column exclusive.
    std::pair<Position, Position> selection() const
    {
        return {std::min(m_anchor, m_cursor), std::max(m_anchor, m_cursor)};
    }
    // As a drag from `anchor` to `cursor` would (the cursor's column excluded).
    void setSelection(Position anchor, Position cursor)
    {
        m_anchor = anchor;
        m_cursor = cursor;
        m_hasSelection = anchor != cursor;
        viewport()->update();
    }
    // Selects the text and scrolls it into view (the found text of a search).
    void showFound(qsizetype line, int start, int length);
    // Every visible occurrence of `text` is marked (empty: none).
    void setHighlight(const QByteArray &text, bool matchCase);

    // Control codes (0-31, 127-159) are drawn as a box with their code.
    static bool isControlCode(uchar byte);
    static QString controlCodeLabel(uchar byte);
    static QString cutMarkerLabel() { return QStringLiteral("cut"); }
    // The rows a line takes at the current width, as [start, end) columns.
    QVector<QPair<int, int>> wrapRows(qsizetype line) const;

signals:
    void findRequested();
    void findAgainRequested(bool forward);
    void saveRequested(bool selectionOnly);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct VisualRow {
        qsizetype line;
        int start;
        int end;
        int top;
    };
    void updateMetrics();
    void updateScrollRange(bool follow);
    int rowsPerPage() const;
    int textWidth() const;
    Position positionAt(const QPoint &point) const;
    void drawRow(QPainter &painter, const VisualRow &row, QByteArrayView bytes, bool cut) const;
    void drawGlyphs(QPainter &painter, const VisualRow &row, QByteArrayView bytes) const;

    LineStore m_store;
    QRawFont m_font;
    QFont m_codeFont; // for the codes in control-code boxes
    std::array<quint32, 256> m_glyphs{};
    std::array<qreal, 256> m_advance{};
    int m_lineHeight = 13;
    int m_ascent = 10;
    QVector<VisualRow> m_rows; // what the last paint showed, for the mouse
    Position m_anchor, m_cursor;
    bool m_selecting = false;
    bool m_hasSelection = false;
    qsizetype m_shownLines = 0;   // lines the scroll range knows of
    bool m_viewFilled = false;    // the last paint filled the view from top to bottom
    qsizetype m_endViewReach = 0; // see updateScrollRange
    bool m_appending = false;     // the bar moves because lines were added: see flushAppends
    QByteArray m_highlight;
    bool m_highlightCase = true;
};

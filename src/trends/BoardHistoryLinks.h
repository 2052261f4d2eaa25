#pragma once

#include <QObject>
#include <QPointer>

#include <array>

class QMenu;
class QPoint;
class ReadingHistory;
class TrendsWindow;
class QWidget;

// Ties the status board to the history: each row title and value field tells
// in its tooltip that a double-click opens the row's history, and does so
// (one window per row, raised when asked for again). A right-click on one
// offers that row's history first, then every other row's; Ctrl+T anywhere
// in the main window offers every row, to be picked with the keyboard.
class BoardHistoryLinks : public QObject
{
    Q_OBJECT
public:
    BoardHistoryLinks(QWidget *boardPage, const ReadingHistory &history, QWidget *windowOwner);

    TrendsWindow *openTrends(int row);

    // The menu of rows, shown at `globalPos` and gone once closed: `first`
    // (a row, or -1 for none) leads, above a separator; then every other row.
    QMenu *popUpRows(int first, const QPoint &globalPos);

    // New data was shown on the board: open trend windows follow it.
    void historyChanged();
    // The device the history is of, for the titles of saved pictures.
    void setDevice(const QString &device);

    // The main window is closing: its trend windows go with it.
    void closeAll();
    // The history is about to go: its windows go first, at once.
    void deleteAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void popUpAllRows();

    QWidget *m_boardPage;
    const ReadingHistory &m_history;
    QWidget *m_windowOwner;
    std::array<QPointer<TrendsWindow>, 16> m_windows{};
    QString m_device;
};

#pragma once

#include <QObject>
#include <QPointer>

#include <array>

class ReadingHistory;
class TrendsWindow;
class QWidget;

// Ties the status board to the history: each row title and value field tells
// in its tooltip that a double-click opens the row's history, and does so
// (one window per row, raised when asked for again).
class BoardHistoryLinks : public QObject
{
    Q_OBJECT
public:
    BoardHistoryLinks(QWidget *boardPage, const ReadingHistory &history, QWidget *windowOwner);

    TrendsWindow *openTrends(int row);

    // New data was shown on the board: open trend windows follow it.
    void historyChanged();

    // The main window is closing: its trend windows go with it.
    void closeAll();
    // The history is about to go: its windows go first, at once.
    void deleteAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const ReadingHistory &m_history;
    QWidget *m_windowOwner;
    std::array<QPointer<TrendsWindow>, 16> m_windows{};
};

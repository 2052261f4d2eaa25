#include "BoardHistoryLinks.h"

#include "BoardFields.h"
#include "TrendsWindow.h"

#include <QEvent>
#include <QWidget>

BoardHistoryLinks::BoardHistoryLinks(QWidget *boardPage, const ReadingHistory &history,
                                     QWidget *windowOwner)
    : QObject(boardPage), m_history(history), m_windowOwner(windowOwner)
{
    for (QWidget *child : boardPage->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (boardfields::rowOf(child->objectName()) < 0)
            continue;
        child->setToolTip(QStringLiteral("Double-click to see the history of this row."));
        child->installEventFilter(this);
    }
}

bool BoardHistoryLinks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        openTrends(boardfields::rowOf(watched->objectName()));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

TrendsWindow *BoardHistoryLinks::openTrends(int row)
{
    if (row < 0 || std::size_t(row) >= boardfields::rows().size())
        return nullptr;
    QPointer<TrendsWindow> &window = m_windows[std::size_t(row)];
    if (!window)
        window = new TrendsWindow(m_history, row, m_windowOwner);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void BoardHistoryLinks::historyChanged()
{
    for (const QPointer<TrendsWindow> &window : m_windows) {
        if (window && window->isVisible())
            window->historyChanged();
    }
}

void BoardHistoryLinks::closeAll()
{
    for (const QPointer<TrendsWindow> &window : m_windows) {
        if (window)
            window->close();
    }
}

void BoardHistoryLinks::deleteAll()
{
    for (QPointer<TrendsWindow> &window : m_windows)
        delete window.data();
}

/*
 * Turns double-clicks, right-clicks and Ctrl+T on the board page into history windows. An event
 * filter on the page's children looks up the row by the clicked widget's object name, and both the
 * double-click and the menu entries end in openTrends. That method fills m_windows, one slot per
 * row, on the first request and reuses the window afterwards. The slots are QPointers, so a window
 * deleted elsewhere reads as null and is skipped when news is passed on.
 */
#include "BoardHistoryLinks.h"

#include "BoardFields.h"
#include "TrendsWindow.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

namespace
{
QString rowTitle(int row)
{
    return QString::fromUtf16(boardfields::rows()[std::size_t(row)].title);
}
} // namespace

BoardHistoryLinks::BoardHistoryLinks(QWidget *boardPage, const ReadingHistory &history,
                                     QWidget *windowOwner)
    : QObject(boardPage), m_boardPage(boardPage), m_history(history), m_windowOwner(windowOwner)
{
    for (QWidget *child : boardPage->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Rows are known by object name alone, so the page's children must exist and be named
        // before this runs; one added later gets neither tooltip nor filter.
        if (boardfields::rowOf(child->objectName()) < 0)
            continue;
        child->setToolTip(QStringLiteral("Double-click or right-click to see the history of this "
                                         "row. Ctrl+T lists every row."));
        child->installEventFilter(this);
    }
    // Wherever the focus is in the main window, the console included.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), windowOwner);
    shortcut->setObjectName(QStringLiteral("ShortcutHistoryRows"));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &BoardHistoryLinks::popUpAllRows);
}

bool BoardHistoryLinks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        openTrends(boardfields::rowOf(watched->objectName()));
        // True keeps the double-click from the widget itself, which could otherwise act on it too.
        return true;
    }
    if (event->type() == QEvent::ContextMenu) {
        popUpRows(boardfields::rowOf(watched->objectName()),
                  static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QMenu *BoardHistoryLinks::popUpRows(int first, const QPoint &globalPos)
{
    auto *menu = new QMenu(m_boardPage);
    menu->setObjectName(QStringLiteral("HistoryMenu"));
    // The menu's parent is the board page, so without this each closed menu would stay in memory
    // until the page goes. The returned pointer is good only until then.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto addRow = [&](int row) {
        const QString title = rowTitle(row);
        QAction *action = menu->addAction(QStringLiteral("History of %1").arg(title));
        action->setObjectName(QStringLiteral("ActHistory") + QString(title).remove(u' '));
        connect(action, &QAction::triggered, this, [this, row] { openTrends(row); });
        return action;
    };
    QAction *active = nullptr;
    if (first >= 0) {
        active = addRow(first);
        menu->addSeparator();
    }
    for (int row = 0; row < int(boardfields::rows().size()); ++row) {
        if (row == first)
            continue;
        QAction *action = addRow(row);
        // With first at -1, row 0 becomes the active one.
        active = active ? active : action;
    }
    menu->popup(globalPos);
    // The keyboard starts on the first row: arrows move, Enter opens.
    menu->setActiveAction(active);
    return menu;
}

void BoardHistoryLinks::popUpAllRows()
{
    // At the board's top left, or amid the window when another page is shown.
    const QWidget *at = m_boardPage->isVisible() ? m_boardPage : m_windowOwner;
    const QPoint corner = at == m_boardPage ? QPoint(24, 24) : at->rect().center();
    popUpRows(-1, at->mapToGlobal(corner));
}

void BoardHistoryLinks::setDevice(const QString &device)
{
    m_device = device;
    for (const QPointer<TrendsWindow> &window : m_windows) {
        if (window)
            window->setDevice(device);
    }
}

TrendsWindow *BoardHistoryLinks::openTrends(int row)
{
    // Turns away the -1 that stands for no row. This is the only bound checked, so m_windows needs
    // a slot for every row in rows().
    if (row < 0 || std::size_t(row) >= boardfields::rows().size())
        return nullptr;
    QPointer<TrendsWindow> &window = m_windows[std::size_t(row)];
    if (!window)
        window = new TrendsWindow(m_history, row, m_windowOwner);
    window->setDevice(m_device);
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
    // Deleted at once, not by deleteLater, because the windows were built on m_history; an empty
    // slot deletes null, which does nothing.
    for (QPointer<TrendsWindow> &window : m_windows)
        delete window.data();
}

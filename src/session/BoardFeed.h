#pragma once

#include "ReceivePath.h"

#include <QObject>
#include <QString>

#include <deque>

// Feeds a face's board apart from recording. A board whose parser may hold
// its own updates up (a message box opened inside its error handler) is
// given what arrives through this backlog: the logs, the history, the store,
// the alarms and the broker have it as it arrives, and the board catches up
// once its parser returns. The backlog is bounded: past BacklogLimit the
// oldest whole lines give way, since a board shows only the latest state.
class BoardFeed : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype BacklogLimit = 1 << 20; // characters
    static constexpr qsizetype Slice = 128 * 1024;     // per feed: clicks get their turn between

    explicit BoardFeed(ReceivePath &board, QObject *parent = nullptr);

    // Received text, one character per byte.
    void append(QStringView text);
    // The device went away: the board's unfinished line ends after what is
    // already queued, never joined to what comes once the device is back.
    void breakLine();
    // The board takes all that waits now (the port closed: what had arrived
    // is on the board when Stop returns), unless its parser is held up.
    void flush();

    qsizetype backlog() const { return m_size; }
    // Characters that gave way to newer ones while the board was held up.
    qint64 dropped() const { return m_dropped; }

signals:
    // The board took a slice of the backlog: there is something to show.
    void fed();

private:
    struct Piece {
        QString text;
        bool breakBefore = false; // the board's pending line ends before this text
    };

    void post();
    void feed();
    void dropOldestLines();

    ReceivePath &m_board;
    std::deque<Piece> m_pieces;
    qsizetype m_size = 0;
    qint64 m_dropped = 0;
    bool m_posted = false;
    // While the board's parser runs: a box open inside it holds every
    // further feed back, as the serial component holds its deliveries.
    bool m_feeding = false;
};

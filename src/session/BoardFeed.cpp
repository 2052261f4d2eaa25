#include "BoardFeed.h"

BoardFeed::BoardFeed(ReceivePath &board, QObject *parent) : QObject(parent), m_board(board) {}

void BoardFeed::append(QStringView text)
{
    if (text.isEmpty())
        return;
    if (m_pieces.empty() || m_pieces.back().text.size() >= Slice)
        m_pieces.push_back({});
    m_pieces.back().text.append(text);
    m_size += text.size();
    if (m_size > BacklogLimit)
        dropOldestLines();
    post();
}

void BoardFeed::breakLine()
{
    if (m_pieces.empty() && !m_feeding) {
        m_board.breakPendingLine();
        return;
    }
    m_pieces.push_back({QString(), true});
    post();
}

void BoardFeed::flush()
{
    while (!m_feeding && !m_pieces.empty())
        feed();
}

// Whole lines only: the first line kept starts the board's next line, so a
// line is never made of the ends of two.
void BoardFeed::dropOldestLines()
{
    while (m_size > BacklogLimit && !m_pieces.empty()) {
        Piece &oldest = m_pieces.front();
        const qsizetype excess = m_size - BacklogLimit;
        const qsizetype cr = excess < oldest.text.size() ? oldest.text.indexOf(u'\r', excess) : -1;
        const qsizetype cut = cr < 0 ? oldest.text.size() : cr + 1;
        oldest.text.remove(0, cut);
        oldest.breakBefore = true;
        m_size -= cut;
        m_dropped += cut;
        if (oldest.text.isEmpty() && m_pieces.size() > 1) {
            m_pieces.pop_front();
            m_pieces.front().breakBefore = true;
        }
    }
}

void BoardFeed::post()
{
    if (m_posted || m_feeding)
        return;
    m_posted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_posted = false;
            feed();
        },
        Qt::QueuedConnection);
}

void BoardFeed::feed()
{
    if (m_feeding || m_pieces.empty())
        return;
    m_feeding = true;
    Piece &oldest = m_pieces.front();
    const bool breakBefore = std::exchange(oldest.breakBefore, false);
    QString slice;
    if (oldest.text.size() <= Slice) {
        slice = std::move(oldest.text);
        m_pieces.pop_front();
    } else {
        slice = oldest.text.left(Slice);
        oldest.text.remove(0, Slice);
    }
    m_size -= slice.size();
    if (breakBefore)
        m_board.breakPendingLine();
    // Taken out of the backlog first: while a box is open in here, newer
    // text may be added and the oldest dropped.
    m_board.receive(slice);
    m_feeding = false;
    if (!m_pieces.empty())
        post();
    emit fed();
}

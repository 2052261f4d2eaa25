/*
 * Builds an in-memory field for each value field of the board layout and indexes it by name.
 */
#include "MemoryStatusBoard.h"

#include "StatusBoardLayout.h"

MemoryStatusBoard::MemoryStatusBoard()
{
    for (const BoardLabelPlace &place : boardlayout::labels()) {
        if (!place.valueField)
            continue;
        m_fields.push_back(std::make_unique<Field>(QString::fromUtf16(place.name),
                                                   QString::fromUtf16(place.caption)));
        // The index keeps a bare pointer; it stays good because m_fields owns each field through a
        // unique_ptr, even when the vector grows.
        m_index.add(m_fields.back()->name(), m_fields.back().get());
    }
}

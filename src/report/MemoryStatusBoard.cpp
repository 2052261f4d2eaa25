#include "MemoryStatusBoard.h"

#include "StatusBoardLayout.h"

MemoryStatusBoard::MemoryStatusBoard()
{
    for (const BoardLabelSpec &spec : boardlayout::labels()) {
        if (!spec.valueField)
            continue;
        m_fields.push_back(std::make_unique<Field>(QString::fromUtf16(spec.name),
                                                   QString::fromUtf16(spec.caption)));
        m_index.add(m_fields.back()->name(), m_fields.back().get());
    }
}

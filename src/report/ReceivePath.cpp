#include "ReceivePath.h"

#include "LineAssembler.h"

void ReceivePath::receive(QStringView text)
{
    LineAssembler(m_serialLine).feed(text, [this](const QString &line, bool cut) {
        if (m_echoing)
            m_console.append(line, cut);
        parseLine(line);
    });
}

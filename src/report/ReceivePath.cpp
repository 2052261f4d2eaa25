#include "ReceivePath.h"

#include "LineAssembler.h"

void ReceivePath::receive(QStringView text)
{
    if (m_log)
        m_log->beginDelivery(); // the lines of one delivery arrived together
    LineAssembler(m_serialLine).feed(text, [this](const QString &line, bool cut) {
        if (m_echoing)
            m_console.append(line, cut);
        if (m_log)
            m_log->append(line);
        parseLine(line);
    });
    if (m_log)
        m_log->endDelivery();
}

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

void ReceivePath::breakPendingLine()
{
    if (m_serialLine.isEmpty())
        return;
    if (m_echoing)
        m_console.append(m_serialLine, true);
    if (m_log) {
        m_log->beginDelivery();
        m_log->append(m_serialLine);
        m_log->endDelivery();
    }
    m_serialLine.clear();
}

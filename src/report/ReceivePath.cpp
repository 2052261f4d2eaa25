#include "ReceivePath.h"

#include "LineAssembler.h"

void ReceivePath::receive(QStringView text)
{
    if (m_log)
        m_log->beginDelivery(); // the lines of one delivery arrived together
    LineAssembler(m_serialLine).feed(text, [this](const QString &line, bool cut) {
        keep(line, cut);
        parseLine(line);
    });
    if (m_log)
        m_log->endDelivery();
}

void ReceivePath::keep(const QString &line, bool cut)
{
    if (m_echoing)
        m_console.append(line, cut);
    if (m_log)
        m_log->append(line);
}

void ReceivePath::breakPendingLine()
{
    if (m_serialLine.isEmpty())
        return;
    if (m_log)
        m_log->beginDelivery();
    keep(m_serialLine, true);
    if (m_log)
        m_log->endDelivery();
    m_serialLine.clear();
}

#include "ReceivePath.h"

#include "LineAssembler.h"

#include <QDateTime>

namespace
{
// The parser tells `listener` while this lives, and whom it told before after.
class ListenerScope
{
public:
    ListenerScope(ReportParser &parser, ReadingListener *listener)
        : m_parser(parser), m_before(parser.listener())
    {
        m_parser.setListener(listener);
    }
    ~ListenerScope() { m_parser.setListener(m_before); }
    ListenerScope(const ListenerScope &) = delete;
    ListenerScope &operator=(const ListenerScope &) = delete;

private:
    ReportParser &m_parser;
    ReadingListener *m_before;
};
} // namespace

void ReceivePath::receive(QStringView text)
{
    // The lines of one delivery arrived together and share its time (read
    // once; local time is worked out only for the line log that shows it).
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_log)
        m_log->beginDelivery(now);
    if (m_readings)
        m_readings->beginWrites(now);
    {
        ListenerScope recording(m_parser, m_readings);
        LineAssembler(m_serialLine).feed(text, [this](const QString &line, bool cut) {
            keep(line, cut);
            m_parser.parseLine(line);
        });
    }
    if (m_readings)
        m_readings->endWrites();
    if (m_log)
        m_log->endDelivery();
}

void ReceivePath::parseLine(const QString &line)
{
    ListenerScope replaying(m_parser, nullptr);
    m_parser.parseLine(line);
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
        m_log->beginDelivery(QDateTime::currentMSecsSinceEpoch());
    keep(m_serialLine, true);
    if (m_log)
        m_log->endDelivery();
    m_serialLine.clear();
}

#pragma once

#include "LineStore.h"
#include "MemoryStatusBoard.h"
#include "MonitoringSession.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>

// The window-less face of a monitoring session: a board in memory, a console
// that keeps nothing (only the line log does), and every message said as one
// line, with the texts the window shows, for a service's journal.
class HeadlessFace : public QObject, private ParseErrorSink
{
    Q_OBJECT
public:
    using Say = std::function<void(const QString &line)>;
    explicit HeadlessFace(Say say, QObject *parent = nullptr);

    MonitoringSession &session() { return m_session; }

    // The recorder draws no trends: its history only hands each change on to
    // the logs, the store and the broker, and what it lets go of the store
    // gives back. A small budget keeps a recorder that runs for months flat.
    static constexpr std::size_t RecorderHistoryBudget = 2u << 20;

private:
    void showParseError(const ParseError &error) override;
    void tell(const QString &message, MonitoringSession::Topic topic);
    void sayLine(const QString &text);

    Say m_say;
    QString m_serialLine;
    QString m_lastLevel;
    LineStore m_console;
    MemoryStatusBoard m_board;
    qint64 m_parseErrors = 0;
    QElapsedTimer m_parseErrorTold;
    static constexpr qint64 ParseErrorEveryMs = 60'000;
    MonitoringSession m_session; // made last and gone first: it writes to the above
};

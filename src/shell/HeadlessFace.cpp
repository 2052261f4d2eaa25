#include "HeadlessFace.h"

#include "AlarmText.h"
#include "DisplayText.h"
#include "EComPort.h"
#include "TComPort.h"

HeadlessFace::HeadlessFace(Say say, QObject *parent)
    : QObject(parent), m_say(std::move(say)),
      m_session(MonitoringSession::Face{m_serialLine, m_lastLevel, m_console, m_board,
                                        static_cast<ParseErrorSink &>(*this), false,
                                        RecorderHistoryBudget})
{
    MonitoringSession &session = m_session;
    session.receivePath().setEchoing(false); // nothing is kept but what is logged
    connect(&session, &MonitoringSession::told, this, &HeadlessFace::tell);
    connect(&session, &MonitoringSession::opened, this, [this] {
        sayLine(QStringLiteral("Receiving from %1.").arg(m_session.port()->port()));
    });
    connect(&session, &MonitoringSession::lost, this, [this](const QString &reason) {
        sayLine(QStringLiteral("The connection to com port %1 was lost: %2. Receiving resumes by "
                               "itself when the port is back.")
                    .arg(m_session.port()->port(), reason));
    });
    connect(&session, &MonitoringSession::alarmChanged, this, [this](const AlarmEvent &event) {
        const bool raised = event.state == AlarmEvent::State::Raised;
        sayLine(QStringLiteral("%1: %2").arg(
            raised ? QStringLiteral("Alarm") : QStringLiteral("Cleared"),
            alarmtext::sentence(event, m_session.alarms().tracker().rules())));
    });
}

void HeadlessFace::tell(const QString &message, MonitoringSession::Topic topic)
{
    if (topic != MonitoringSession::Topic::Port) {
        sayLine(message);
        return;
    }
    // The port's refusals advise the window's Settings; the recorder was
    // given its port on the command line, and waits for it.
    QString text = message;
    text.replace(comerror::PickPortAdvice, QStringLiteral("."));
    sayLine(text + QStringLiteral(" Waiting for it."));
}

void HeadlessFace::showParseError(const ParseError &error)
{
    // A device that sends nothing but garbage must not flood the journal:
    // the first is told, then at most one a minute, with the count so far.
    // Told from the event loop, never inside the delivery.
    ++m_parseErrors;
    if (m_parseErrors > 1 && m_parseErrorTold.isValid() &&
        m_parseErrorTold.elapsed() < ParseErrorEveryMs)
        return;
    m_parseErrorTold.start();
    // The window's three parts on one line, the device's control codes
    // escaped: a journal shown on a terminal must not act on them.
    const QString text =
        displaytext::quoted(error.line) + QStringLiteral(" | ") + displaytext::quoted(error.piece) +
        QStringLiteral(" | ") + displaytext::quoted(error.message) +
        (m_parseErrors > 1
             ? QStringLiteral(" (%1 lines could not be read so far)").arg(m_parseErrors)
             : QString());
    QMetaObject::invokeMethod(
        this, [this, text] { sayLine(text); }, Qt::QueuedConnection);
}

void HeadlessFace::sayLine(const QString &text)
{
    QString line = text;
    line.replace(u'\n', u' ');
    m_say(line);
}

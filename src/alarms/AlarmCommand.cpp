#include "AlarmCommand.h"

#include "AlarmText.h"

#include <QDateTime>

#include <csignal>
#include <unistd.h>

AlarmCommand::AlarmCommand(QString command, MessageHandler onMessage, QObject *parent)
    : QObject(parent), m_command(std::move(command)), m_onMessage(std::move(onMessage))
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        signalCommand(SIGKILL);
    });
    connect(&m_process, &QProcess::finished, this, &AlarmCommand::finished);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            tellOnce(QStringLiteral("The alarm command \"%1\" cannot be started: %2.")
                         .arg(m_command, m_process.errorString()));
            QMetaObject::invokeMethod(this, &AlarmCommand::startNext, Qt::QueuedConnection);
        }
    });
    // Its output is the user's to redirect; the monitor does not keep it.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
    // A group of its own: what the command starts is ended with it.
    m_process.setChildProcessModifier([] { ::setsid(); });
}

void AlarmCommand::signalCommand(int signalNumber)
{
    if (const qint64 pid = m_process.processId(); pid > 0)
        ::kill(-pid_t(pid), signalNumber);
}

AlarmCommand::~AlarmCommand()
{
    // The program is ending: the command gets a moment to finish its work.
    m_queue.clear();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.disconnect(this);
    signalCommand(SIGTERM);
    if (!m_process.waitForFinished(300)) {
        signalCommand(SIGKILL);
        m_process.waitForFinished(1000);
    }
}

AlarmCommand::Details AlarmCommand::of(const AlarmEvent &event, const AlarmRules &rules)
{
    Details details;
    details.raised = event.state == AlarmEvent::State::Raised;
    details.field = alarmtext::name(event.rule);
    details.value = event.rule < boardfields::Count ? QString::number(event.value) : QString();
    details.since = event.since;
    details.text = alarmtext::sentence(event, rules);
    return details;
}

void AlarmCommand::post(const Details &details)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESK_ALARM_STATE"),
                       details.raised ? QStringLiteral("raised") : QStringLiteral("cleared"));
    environment.insert(QStringLiteral("VESK_ALARM_FIELD"), details.field);
    environment.insert(QStringLiteral("VESK_ALARM_VALUE"), details.value);
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(details.since);
    environment.insert(QStringLiteral("VESK_ALARM_SINCE"), // local time with its offset
                       since.toOffsetFromUtc(since.offsetFromUtc()).toString(Qt::ISODateWithMs));
    environment.insert(QStringLiteral("VESK_ALARM_TEXT"), details.text);
    if (m_queue.size() >=
        QueueLimit) { // a command slower than the alarms: the oldest waits no more
        m_queue.pop_front();
        ++m_dropped;
        tellOnce(QStringLiteral("The alarm command \"%1\" cannot keep up: alarms that waited "
                                "longest were not passed on.")
                     .arg(m_command));
    }
    m_queue.push_back(std::move(environment));
    if (m_process.state() == QProcess::NotRunning)
        startNext();
}

void AlarmCommand::startNext()
{
    if (m_queue.empty() || m_process.state() != QProcess::NotRunning)
        return;
    m_process.setProcessEnvironment(m_queue.front());
    m_queue.pop_front();
    m_timedOut = false;
    m_process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), m_command});
    m_timeout.start(m_timeoutMs);
}

void AlarmCommand::finished(int exitCode, QProcess::ExitStatus status)
{
    m_timeout.stop();
    const bool timedOut = m_timedOut;
    // The next goes first: telling may wait for the user.
    startNext();
    if (timedOut)
        tellOnce(QStringLiteral("The alarm command \"%1\" did not end within %2 s and was ended.")
                     .arg(m_command)
                     .arg(m_timeoutMs / 1000.0));
    else if (status != QProcess::NormalExit || exitCode != 0)
        tellOnce(QStringLiteral("The alarm command \"%1\" failed (exit code %2).")
                     .arg(m_command)
                     .arg(status == QProcess::NormalExit ? exitCode : -1));
}

void AlarmCommand::tellOnce(const QString &message)
{
    if (std::exchange(m_told, true))
        return;
    if (m_onMessage)
        m_onMessage(message);
}

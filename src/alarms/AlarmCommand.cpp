/*
 * Runs one shell command per alarm change, passing the details through the environment and
 * relaying its output line by line. post() queues a run, startNext() launches it when the process
 * is idle, and finished() drains the output, schedules the cleanup of leftovers and calls
 * startNext() again, so the queue empties itself. The per-run members (group, output channels,
 * counters, timeout flag) are shared by these steps and reset at each start, so finished() must
 * copy what it still needs before starting the next. Signals and timers drive it all from the
 * event loop; only the destructor blocks.
 */
#include "AlarmCommand.h"

#include "AlarmText.h"
#include "DisplayText.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace
{
// What the command echoes may hold what a device sent: no control code
// reaches a terminal or the journal.
QString plainText(const QByteArray &bytes)
{
    return displaytext::escaped(QString::fromUtf8(bytes));
}

void toStandardError(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
} // namespace

AlarmCommand::AlarmCommand(QString command, MessageHandler onMessage, QObject *parent)
    : QObject(parent), m_command(std::move(command)), m_runner(createCommandRunner()),
      m_onMessage(std::move(onMessage)), m_onOutput(toStandardError)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // Set before the forced end, so that finished() reports a timeout and not the exit code
        // the forced end causes.
        m_timedOut = true;
        endCommand(CommandRunner::Ending::Force);
    });
    m_reaper.setInterval(GraceMs / 4);
    connect(&m_reaper, &QTimer::timeout, this, [this] {
        // While a command runs, strays may be its own, so this tick then only reaps and forces
        // nothing.
        if (m_process.state() == QProcess::NotRunning)
            m_runner->endStrays(CommandRunner::Ending::Force); // what they started meanwhile
        if (m_runner->reapStrays() == 0)
            m_reaper.stop();
    });
    connect(&m_process, &QProcess::finished, this, &AlarmCommand::finished);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            tellOnce(QStringLiteral("The alarm command \"%1\" cannot be started: %2.")
                         .arg(m_command, m_process.errorString()));
            // QProcess emits no finished() after a failed start, so the queue has to be moved on
            // from here. The call is queued because the error can be emitted while startNext() is
            // still inside the start.
            QMetaObject::invokeMethod(this, &AlarmCommand::startNext, Qt::QueuedConnection);
        }
    });
    // Nothing to read: a program that reads its input ends at once.
    m_process.setStandardInputFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            [this] { readOutput(QProcess::StandardOutput, false); });
    connect(&m_process, &QProcess::readyReadStandardError, this,
            [this] { readOutput(QProcess::StandardError, false); });
}

void AlarmCommand::endCommand(CommandRunner::Ending how)
{
    // Group 0 means no command is running, so there is nothing to end.
    if (m_group > 0)
        m_runner->end(m_group, how);
}

AlarmCommand::~AlarmCommand()
{
    // The program is ending: the command gets a moment to finish its work,
    // and what earlier ones left running ends too.
    m_queue.clear();
    for (const CommandRunner::Group group : m_lingering)
        m_runner->end(group, CommandRunner::Ending::Ask);
    m_runner->endStrays(CommandRunner::Ending::Ask);
    if (m_process.state() != QProcess::NotRunning) {
        // Without this, the waits below would run finished(), which sets new timers and reports to
        // handlers while the object is being destroyed.
        m_process.disconnect(this);
        endCommand(CommandRunner::Ending::Ask);
        if (!m_process.waitForFinished(300)) {
            endCommand(CommandRunner::Ending::Force);
            m_process.waitForFinished(1000);
        }
    }
    for (const CommandRunner::Group group : m_lingering)
        m_runner->end(group, CommandRunner::Ending::Force);
    m_runner->endStrays(CommandRunner::Ending::Force); // the runner's end reaps them
}

AlarmCommand::Details AlarmCommand::of(const AlarmEvent &event, const AlarmRules &rules)
{
    Details details;
    details.raised = event.state == AlarmEvent::State::Raised;
    details.field = alarmtext::name(event.rule);
    // Only rules that stand for a board field carry a value; for others the variable is set but
    // empty.
    details.value = event.rule < boardfields::Count ? QString::number(event.value) : QString();
    details.since = event.since;
    details.text = alarmtext::sentence(event, rules);
    return details;
}

void AlarmCommand::post(const Details &details)
{
    // Starts from the program's own environment, so that the command still finds PATH and the
    // like.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VESK_ALARM_STATE"),
                       details.raised ? QStringLiteral("raised") : QStringLiteral("cleared"));
    environment.insert(QStringLiteral("VESK_ALARM_FIELD"), details.field);
    environment.insert(QStringLiteral("VESK_ALARM_VALUE"), details.value);
    // Qt writes an ISO time without its offset for plain local time; the conversion to a fixed
    // offset makes the text end in, say, "+02:00".
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(details.since);
    environment.insert(QStringLiteral("VESK_ALARM_SINCE"), // local time with its offset
                       since.toOffsetFromUtc(since.offsetFromUtc()).toString(Qt::ISODateWithMs));
    environment.insert(QStringLiteral("VESK_ALARM_TEXT"), details.text);
    QString about =
        details.field + (details.raised ? QStringLiteral(" raised") : QStringLiteral(" cleared"));
    // The running command is not in the queue, so with 64 waiting the next post drops the oldest
    // and the size stays at 64.
    if (m_queue.size() >=
        QueueLimit) { // a command slower than the alarms: the oldest waits no more
        m_queue.pop_front();
        ++m_dropped;
        tellOnce(QStringLiteral("The alarm command \"%1\" cannot keep up: alarms that waited "
                                "longest were not passed on.")
                     .arg(m_command));
    }
    m_queue.push_back({std::move(environment), std::move(about)});
    if (m_process.state() == QProcess::NotRunning)
        startNext();
}

void AlarmCommand::startNext()
{
    // Callers need not check first: a call while a command runs or with nothing waiting does
    // nothing.
    if (m_queue.empty() || m_process.state() != QProcess::NotRunning)
        return;
    const Run run = std::move(m_queue.front());
    m_queue.pop_front();
    m_about = run.about;
    m_timedOut = false;
    m_out = m_err = Channel();
    m_linesShown = 0;
    m_bytesShown = 0;
    m_linesHeld = 0;
    m_group = m_runner->start(m_process, m_command, run.environment);
    m_timeout.start(m_timeoutMs);
}

void AlarmCommand::finished(int exitCode, QProcess::ExitStatus status)
{
    m_timeout.stop();
    // Copied because startNext() below clears the flag for the next run, while the message is told
    // only after it.
    const bool timedOut = m_timedOut;
    // Reads what is left, including a last line without a line feed, before the held lines are
    // summed up: 25 short lines give 20 shown and "5 more lines not shown".
    readOutput(QProcess::StandardOutput, true);
    readOutput(QProcess::StandardError, true);
    if (m_linesHeld > 0)
        m_onOutput(QStringLiteral("Alarm command (%1): %2 more line%3 not shown")
                       .arg(m_about)
                       .arg(m_linesHeld)
                       .arg(m_linesHeld == 1 ? QString() : QStringLiteral("s")));
    // Also copied ahead of startNext(), which empties both channels.
    const QString lastError = m_err.lastLine;
    // The shell has ended; what it started in the background gets a moment.
    if (const CommandRunner::Group group = m_group; m_runner->isRunning(group)) {
        m_lingering.push_back(group);
        QTimer::singleShot(GraceMs, this, [this, group] { endLingering(group); });
    }
    QTimer::singleShot(GraceMs, this, &AlarmCommand::endStrays);
    m_group = 0;
    // The next goes first: telling may wait for the user.
    startNext();
    const QString quoted = lastError.isEmpty() ? QString() : QStringLiteral(": ") + lastError;
    // Tested first, since a command ended by force also looks like a failed one. 30000 ms reads as
    // "30 s"; a crash has no meaningful exit code and is told as -1.
    if (timedOut)
        tellOnce(QStringLiteral("The alarm command \"%1\" did not end within %2 s and was ended%3.")
                     .arg(m_command)
                     .arg(m_timeoutMs / 1000.0)
                     .arg(quoted));
    else if (status != QProcess::NormalExit || exitCode != 0)
        tellOnce(QStringLiteral("The alarm command \"%1\" failed (exit code %2)%3.")
                     .arg(m_command)
                     .arg(status == QProcess::NormalExit ? exitCode : -1)
                     .arg(quoted));
}

// Joins lines across deliveries: "ab" and then "c\nd" shows "abc" and keeps "d" in partial. With
// 4000 bytes held, a further 500 without a line feed add only 96, and the rest is discarded.
void AlarmCommand::readOutput(QProcess::ProcessChannel which, bool atEnd)
{
    Channel &channel = which == QProcess::StandardOutput ? m_out : m_err;
    const QByteArray bytes = which == QProcess::StandardOutput ? m_process.readAllStandardOutput()
                                                               : m_process.readAllStandardError();
    qsizetype from = 0;
    for (qsizetype end; (end = bytes.indexOf('\n', from)) >= 0; from = end + 1) {
        channel.partial += QByteArrayView(bytes).sliced(from, end - from);
        show(channel, std::exchange(channel.partial, {}));
    }
    // A line without end is held only as far as it could be shown.
    channel.partial += QByteArrayView(bytes).sliced(from).first(
        std::min(bytes.size() - from, std::max<qsizetype>(0, ShownBytes - channel.partial.size())));
    if (atEnd && !channel.partial.isEmpty())
        show(channel, std::exchange(channel.partial, {}));
}

void AlarmCommand::show(Channel &channel, const QByteArray &line)
{
    QByteArray bytes = line.endsWith('\r') ? line.chopped(1) : line;
    if (bytes.size() > ShownBytes)
        bytes.truncate(ShownBytes);
    // Kept before the limits are checked, so a failure can quote the last error line even when
    // that line was not shown. A blank last line leaves nothing to quote.
    channel.lastLine = plainText(bytes);
    if (m_linesShown >= ShownLines || m_bytesShown >= ShownBytes) {
        ++m_linesHeld;
        return;
    }
    // Both channels share the limits. After 4000 bytes shown, a 200-byte line is cut to 96, and
    // every later line of the run is only counted.
    bytes.truncate(ShownBytes - m_bytesShown);
    m_bytesShown += bytes.size();
    ++m_linesShown;
    m_onOutput(QStringLiteral("Alarm command (%1): %2").arg(m_about, plainText(bytes)));
}

void AlarmCommand::endLingering(CommandRunner::Group group)
{
    const auto at = std::find(m_lingering.begin(), m_lingering.end(), group);
    if (at == m_lingering.end())
        return;
    // Asked first, then forced 500 ms later if the runner reports that something was there to ask.
    if (m_runner->end(group, CommandRunner::Ending::Ask)) // one that ignores it is not asked twice
        QTimer::singleShot(GraceMs / 2, this,
                           [this, group] { m_runner->end(group, CommandRunner::Ending::Force); });
    m_lingering.erase(at);
}

void AlarmCommand::endStrays()
{
    // Which command a stray came from is not known: while one runs, its
    // strays may still be at work, and its own end comes back here.
    if (m_process.state() != QProcess::NotRunning)
        return;
    if (!m_runner->endStrays(CommandRunner::Ending::Ask)) // ended ones are reaped
        return;
    QTimer::singleShot(GraceMs / 2, this, [this] {
        // Checked again because a new command may have started during the 500 ms; its strays must
        // not be forced.
        if (m_process.state() == QProcess::NotRunning)
            m_runner->endStrays(CommandRunner::Ending::Force);
        // Started in either case; it stops itself once no strays are left to reap.
        m_reaper.start();
    });
}

void AlarmCommand::tellOnce(const QString &message)
{
    // One flag covers all kinds of message and is never reset, so after a first "cannot keep up" a
    // later failure stays silent. It is set before the handler runs, so a handler that waits for
    // the user cannot let a second message in.
    if (std::exchange(m_told, true))
        return;
    if (m_onMessage)
        m_onMessage(message);
}

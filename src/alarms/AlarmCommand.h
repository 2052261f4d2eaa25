#pragma once

#include "AlarmTracker.h"
#include "CommandRunner.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Runs the user's --on-alarm command for every raise and clear, with the
// alarm's details in environment variables only (VESK_ALARM_STATE, _FIELD,
// _VALUE, _SINCE, _TEXT): what a device sent never becomes part of a command
// line. One command at a time; later ones wait in a bounded queue; one that
// hangs is ended after TimeoutMs, with everything it started; a failure is
// told once, quoting the last line the command wrote to standard error.
//
// Its standard input is empty (the null device), so a program that reads it (mail
// without a piped body, cat) does not wait for ever. What it writes goes out
// line by line through the output handler (standard error by default: the
// journal of a service), each line led by the alarm it is about, at most
// ShownLines lines and ShownBytes bytes a run; the rest is counted. What it
// left running in the background, in its group or astray (CommandRunner), is
// ended GraceMs after it, and at the end.
class AlarmCommand : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 30'000;
    static constexpr int GraceMs = 1000;
    static constexpr std::size_t QueueLimit = 64;
    static constexpr int ShownLines = 20;
    static constexpr qsizetype ShownBytes = 4096;

    struct Details {
        bool raised = true;
        QString field; // the board field's name as in --log, or the device rule's
        QString value;
        qint64 since = 0; // ms since 1970
        QString text;     // a readable sentence
    };
    // What the command is told of a raise or clear.
    static Details of(const AlarmEvent &event, const AlarmRules &rules);
    using MessageHandler = std::function<void(const QString &message)>;

    // `command` runs with the system's shell (CommandRunner), as the user
    // wrote it.
    AlarmCommand(QString command, MessageHandler onMessage, QObject *parent = nullptr);
    ~AlarmCommand() override;

    void post(const Details &details);
    // Where the command's output lines go (one call a line, no line feed).
    void setOutputHandler(MessageHandler onOutput) { m_onOutput = std::move(onOutput); }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; } // for tests
    bool isIdle() const { return m_process.state() == QProcess::NotRunning && m_queue.empty(); }

private:
    struct Run {
        QProcessEnvironment environment;
        QString about; // "LblTemp3 raised", ahead of each line it writes
    };
    // One output channel of the running command, cut into lines.
    struct Channel {
        QByteArray partial; // a line not ended yet, bounded
        QString lastLine;
    };
    void startNext();
    void endCommand(CommandRunner::Ending how); // the command and all it started
    void finished(int exitCode, QProcess::ExitStatus status);
    void readOutput(QProcess::ProcessChannel which, bool atEnd);
    void show(Channel &channel, const QByteArray &line);
    void endLingering(CommandRunner::Group group); // what the command left running
    void endStrays(); // what commands left running outside their groups
    void tellOnce(const QString &message);

    QString m_command;
    std::unique_ptr<CommandRunner> m_runner;
    MessageHandler m_onMessage;
    MessageHandler m_onOutput;
    QProcess m_process;
    QTimer m_timeout;
    QTimer m_reaper; // while killed strays are still to be reaped
    std::deque<Run> m_queue;
    int m_timeoutMs = TimeoutMs;
    bool m_timedOut = false;
    bool m_told = false;
    qint64 m_dropped = 0;

    // The running command's output.
    QString m_about;
    Channel m_out;
    Channel m_err;
    int m_linesShown = 0;
    qsizetype m_bytesShown = 0;
    qint64 m_linesHeld = 0; // beyond the bounds: counted, not shown

    CommandRunner::Group m_group = 0;              // the running command's
    std::vector<CommandRunner::Group> m_lingering; // of ended commands, ended after GraceMs
};

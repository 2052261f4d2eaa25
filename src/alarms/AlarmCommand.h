#pragma once

#include "AlarmTracker.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

// Runs the user's --on-alarm command for every raise and clear, with the
// alarm's details in environment variables only (VESK_ALARM_STATE, _FIELD,
// _VALUE, _SINCE, _TEXT): what a device sent never becomes part of a command
// line. One command at a time; later ones wait in a bounded queue; one that
// hangs is ended after TimeoutMs, with everything it started; a failure is
// told once.
class AlarmCommand : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 30'000;
    static constexpr std::size_t QueueLimit = 64;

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

    // `command` runs with /bin/sh -c, as the user wrote it.
    AlarmCommand(QString command, MessageHandler onMessage, QObject *parent = nullptr);
    ~AlarmCommand() override;

    void post(const Details &details);
    void setTimeoutMs(int ms) { m_timeoutMs = ms; } // for tests
    bool isIdle() const { return m_process.state() == QProcess::NotRunning && m_queue.empty(); }

private:
    void startNext();
    void signalCommand(int signalNumber); // the command and all it started
    void finished(int exitCode, QProcess::ExitStatus status);
    void tellOnce(const QString &message);

    QString m_command;
    MessageHandler m_onMessage;
    QProcess m_process;
    QTimer m_timeout;
    std::deque<QProcessEnvironment> m_queue;
    int m_timeoutMs = TimeoutMs;
    bool m_timedOut = false;
    bool m_told = false;
    qint64 m_dropped = 0;
};

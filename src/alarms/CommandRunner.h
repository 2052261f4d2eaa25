#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

#include <memory>

class QProcess;

// Runs the user's command line with the system's shell, the command and
// everything it starts kept together, so that what it leaves running can be
// ended with it.
class CommandRunner
{
public:
    // What one run started; 0 for nothing.
    using Group = qint64;
    enum class Ending {
        Ask,  // may be handled: the command gets to clean up
        Force // at once
    };

    virtual ~CommandRunner() = default;

    // The shell command lines are given to, as the help names it.
    static QString shellName();

    // Starts `commandLine` in `process` (not running) with `environment`.
    virtual Group start(QProcess &process, const QString &commandLine,
                        const QProcessEnvironment &environment) = 0;
    // Whether anything of `group` still runs.
    virtual bool isRunning(Group group) const = 0;
    // Ends what still runs of `group`; false when nothing did.
    virtual bool end(Group group, Ending how) = 0;
};

// The runner of this system.
std::unique_ptr<CommandRunner> createCommandRunner();

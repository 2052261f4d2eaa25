#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

#include <memory>

class QProcess;

// Runs the user's command line with the system's shell, the command and
// everything it starts kept together, so that what it leaves running can be
// ended with it.
//
// What a command starts can leave that group: on Linux a program that makes
// a session of its own (setsid, a daemon's double fork). The runner makes
// the program the reaper of such orphans while it exists, so they stay
// within reach as strays, and ends them with everything they started; its
// end ends and reaps what is left. On Windows the job object a command runs
// in holds everything it starts, in any session, so there are no strays.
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

    // Reaps the strays that have ended, then ends the others and all they
    // started; false when none ran. Those of a command that still runs
    // count too: call it while none runs, unless all is to end.
    virtual bool endStrays(Ending how) = 0;
    // Reaps the strays that have ended: how many still run.
    virtual int reapStrays() = 0;
};

// The runner of this system.
std::unique_ptr<CommandRunner> createCommandRunner();

// On Linux the command line is run by /bin/sh in a session and process group
// of its own (setsid in the child), so the group's id names everything it
// starts, even after the shell is gone, and kill(-group) ends it all: SIGTERM
// to ask, SIGKILL to force.
#include "CommandRunner.h"

#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace
{
class ShellCommandRunner : public CommandRunner
{
public:
    Group start(QProcess &process, const QString &commandLine,
                const QProcessEnvironment &environment) override
    {
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(shellName(), {QStringLiteral("-c"), commandLine});
        return process.processId(); // its group, which outlives it while it has members
    }

    bool isRunning(Group group) const override
    {
        return group > 0 && ::kill(-pid_t(group), 0) == 0;
    }

    bool end(Group group, Ending how) override
    {
        return group > 0 && ::kill(-pid_t(group), how == Ending::Ask ? SIGTERM : SIGKILL) == 0;
    }
};
} // namespace

QString CommandRunner::shellName()
{
    return QStringLiteral("/bin/sh");
}

std::unique_ptr<CommandRunner> createCommandRunner()
{
    return std::make_unique<ShellCommandRunner>();
}

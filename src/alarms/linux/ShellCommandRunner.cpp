// On Linux the command line is run by /bin/sh in a session and process group
// of its own (setsid in the child), so the group's id names everything it
// starts, even after the shell is gone, and kill(-group) ends it all: SIGTERM
// to ask, SIGKILL to force.
//
// A program that leaves the group with a session of its own (setsid, a
// daemon) is out of its reach. While a runner exists the program is a child
// subreaper (prctl), so such a process, once its parent is gone, becomes our
// child instead of init's. A stray is a child of ours in a session other than
// ours that is not a shell the runner started: the program starts nothing
// else outside its own session (Qt's other children, such as a QProcess,
// stay in it; a QProcess::startDetached would count as a stray). The
// sessions strays began are ended with them, and every stray that ended is
// reaped here, with waitpid on its own pid only: the shells and every other
// child are their QProcess's to reap.
#include "CommandRunner.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <set>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t session = 0;
    bool ended = false; // a zombie, waiting to be reaped
};

// From /proc/PID/stat: "pid (name) state ppid pgrp session ...", where the
// name may hold anything, ')' too.
bool readProcess(pid_t pid, Process &process)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false; // ended meanwhile
    const QByteArray stat = file.read(1024);
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    if (fields.size() < 4)
        return false;
    process.pid = pid;
    process.ended = fields[0] == "Z";
    process.parent = pid_t(fields[1].toInt());
    process.session = pid_t(fields[3].toInt());
    return true;
}

std::vector<Process> everyProcess()
{
    std::vector<Process> all;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    all.reserve(std::size_t(names.size()));
    for (const QString &name : names) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (Process process; number && readProcess(pid, process))
            all.push_back(process);
    }
    return all;
}

// Runners alive in this program: it adopts orphans while any is.
std::atomic<int> runners{0};

class ShellCommandRunner : public CommandRunner
{
public:
    ShellCommandRunner()
    {
        if (runners++ == 0)
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    ~ShellCommandRunner() override
    {
        // Killed processes end a moment later; they are reaped here, not
        // left to whoever adopts them after us.
        endStrays(Ending::Force);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (reapStrays() > 0 && std::chrono::steady_clock::now() < until) {
            endStrays(Ending::Force); // what a dying stray started meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (--runners == 0)
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    Group start(QProcess &process, const QString &commandLine,
                const QProcessEnvironment &environment) override
    {
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(shellName(), {QStringLiteral("-c"), commandLine});
        const qint64 shell = process.processId();
        if (shell > 0)
            m_shells.insert(pid_t(shell));
        return shell; // its group, which outlives it while it has members
    }

    bool isRunning(Group group) const override
    {
        return group > 0 && ::kill(-pid_t(group), 0) == 0;
    }

    bool end(Group group, Ending how) override
    {
        return group > 0 && ::kill(-pid_t(group), how == Ending::Ask ? SIGTERM : SIGKILL) == 0;
    }

    bool endStrays(Ending how) override
    {
        const std::vector<Process> all = everyProcess();
        const std::vector<Process> strays = reaped(all);
        if (strays.empty())
            return false;
        // The strays, what they started, and every process of a session one
        // of them began (which only a command's could have).
        std::set<pid_t> chosen, sessions;
        const pid_t ownSession = ::getsid(0);
        for (const Process &stray : strays) {
            chosen.insert(stray.pid);
            if (stray.session != ownSession && !m_shells.count(stray.session))
                sessions.insert(stray.session);
        }
        for (bool grew = true; grew;) {
            grew = false;
            for (const Process &process : all) {
                if (!process.ended && !chosen.count(process.pid) &&
                    (chosen.count(process.parent) || sessions.count(process.session))) {
                    chosen.insert(process.pid);
                    grew = true;
                }
            }
        }
        const int signal = how == Ending::Ask ? SIGTERM : SIGKILL;
        for (const pid_t pid : chosen)
            ::kill(pid, signal);
        return true;
    }

    int reapStrays() override { return int(reaped(everyProcess()).size()); }

private:
    // Reaps the strays among `all` that have ended: those still running.
    std::vector<Process> reaped(const std::vector<Process> &all)
    {
        const pid_t self = ::getpid();
        const pid_t ownSession = ::getsid(0);
        std::set<pid_t> children;
        std::vector<Process> running;
        for (const Process &process : all) {
            if (process.parent != self)
                continue;
            children.insert(process.pid);
            if (process.session == ownSession || m_shells.count(process.pid))
                continue; // not adopted: ours to leave alone
            if (!process.ended)
                running.push_back(process);
            else
                ::waitpid(process.pid, nullptr, WNOHANG);
        }
        // A shell that is no child of ours any more has been reaped by its
        // QProcess: its pid may be used again, for anything.
        std::erase_if(m_shells, [&](pid_t shell) { return !children.count(shell); });
        return running;
    }

    std::set<pid_t> m_shells; // started here, their QProcess's to reap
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

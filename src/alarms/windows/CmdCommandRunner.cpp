// On Windows the command line is run by cmd.exe (the system's ComSpec) with
// /c, passed as typed: cmd.exe parses its own line, so it is not quoted as
// an argument would be. The command starts suspended and goes into a job
// object before it runs, so everything it starts is in the job too, even
// after cmd.exe has ended, and ending the job ends it all (so, unlike on
// Linux, nothing strays out of reach). A console program that is not on our
// console cannot be asked to end, so asking ends it as forcing does.
#include "CommandRunner.h"

#include <QProcess>

#include <set>

#include <windows.h>

// After windows.h, whose types it uses.
#include <tlhelp32.h>

namespace
{
// Resumes the threads of a process started suspended: its first, the only one.
void resume(DWORD pid)
{
    const HANDLE threads = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (threads == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(threads, &entry); more;
         more = ::Thread32Next(threads, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        if (const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            ::ResumeThread(thread);
            ::CloseHandle(thread);
        }
    }
    ::CloseHandle(threads);
}

class CmdCommandRunner : public CommandRunner
{
public:
    ~CmdCommandRunner() override
    {
        for (const HANDLE job : m_jobs)
            ::CloseHandle(job); // what still runs goes on: as with a process group
    }

    Group start(QProcess &process, const QString &commandLine,
                const QProcessEnvironment &environment) override
    {
        process.setProcessEnvironment(environment);
        process.setNativeArguments(QStringLiteral("/d /s /c \"%1\"").arg(commandLine));
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
            arguments->flags |= CREATE_SUSPENDED;
        });
        process.start(shellName(), {});
        const DWORD pid = DWORD(process.processId());
        if (pid == 0)
            return 0;
        const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        const HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
        const bool held = job && child && ::AssignProcessToJobObject(job, child);
        if (child)
            ::CloseHandle(child);
        resume(pid);
        if (!held) {
            if (job)
                ::CloseHandle(job);
            return 0;
        }
        m_jobs.insert(job);
        return reinterpret_cast<Group>(job);
    }

    bool isRunning(Group group) const override
    {
        const HANDLE job = reinterpret_cast<HANDLE>(group);
        if (!m_jobs.count(job))
            return false;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION about{};
        if (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &about,
                                        sizeof about, nullptr) &&
            about.ActiveProcesses > 0)
            return true;
        // Nothing left in it: nothing more is asked of it.
        ::CloseHandle(job);
        m_jobs.erase(job);
        return false;
    }

    bool end(Group group, Ending) override
    {
        if (!isRunning(group))
            return false;
        return ::TerminateJobObject(reinterpret_cast<HANDLE>(group), 1);
    }

    // What a command starts stays in its job, whatever session or console
    // it makes: none strays.
    bool endStrays(Ending) override { return false; }
    int reapStrays() override { return 0; }

private:
    mutable std::set<HANDLE> m_jobs;
};
} // namespace

QString CommandRunner::shellName()
{
    const QString comspec = qEnvironmentVariable("ComSpec");
    return comspec.isEmpty() ? QStringLiteral("cmd.exe") : comspec;
}

std::unique_ptr<CommandRunner> createCommandRunner()
{
    return std::make_unique<CmdCommandRunner>();
}

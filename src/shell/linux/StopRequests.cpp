// On Linux a stop comes as SIGTERM (systemd, kill), SIGINT (Ctrl+C) or
// SIGHUP (the terminal gone). A signal handler may do next to nothing, so it
// writes the signal's number to a pipe that the event loop watches. A closed
// reader (SIGPIPE) and the file size limit (SIGXFSZ) would end the program
// unasked: they are ignored, and the write fails instead.
#include "StopRequests.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace
{
int pipeEnds[2] = {-1, -1};
constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &number, 1);
    errno = savedErrno;
}
} // namespace

struct StopRequests::Watch {
    QSocketNotifier *notifier = nullptr;
    std::vector<int> taken; // the signals handled here
    bool asked = false;
};

void StopRequests::prepareProcess()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

StopRequests::StopRequests(QObject *parent) : QObject(parent), m_watch(std::make_unique<Watch>())
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("no pipe for the termination signals");
    m_watch->notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_watch->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        while (::read(pipeEnds[0], &number, 1) == 1) {
            m_watch->asked = true;
            emit requested();
        }
    });
    struct sigaction action {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : Handled) {
        // One ignored when the program started (nohup, a background job's
        // SIGINT) stays ignored: whoever started it asked for that.
        struct sigaction before {
        };
        if (::sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signalNumber, &action, &before);
        m_watch->taken.push_back(signalNumber);
    }
}

StopRequests::~StopRequests()
{
    for (int signalNumber : m_watch->taken)
        std::signal(signalNumber, SIG_DFL);
    delete m_watch->notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

bool StopRequests::wasAsked() const
{
    return m_watch->asked;
}

// Start-up: from exec to the main window shown, over several fresh processes;
// with --store DIR also with the history store DIR/bench.sqlite opened (as
// bench_store --keep DIR leaves it), in turns with runs without it.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"
#include "TComPort.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
std::int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

class ShownProbe : public QObject
{
public:
    std::int64_t startedNs;
    bool m_shown = false;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_shown) {
            m_shown = true;
            std::printf("%.2f\n", double(nowNs() - startedNs) / 1e6);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
        return false;
    }
};
} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        // What the program's entry does, timed from the parent's exec.
        BenchApplication app(argc, argv);
        ShownProbe probe;
        probe.startedNs = std::atoll(argv[2]);
        TFormVeskMonitor window;
        if (argc == 4) { // the store of the port "bench" in that folder
            window.ComPort->setPort(QStringLiteral("bench"));
            window.session().openHistoryStore(QString::fromLocal8Bit(argv[3]));
        }
        window.winId(); // creates the native window, so its expose can be watched
        window.windowHandle()->installEventFilter(&probe);
        window.show();
        return app.exec();
    }
    const QString store = argc == 3 && std::string(argv[1]) == "--store"
                              ? QString::fromLocal8Bit(argv[2])
                              : QString();
    std::vector<double> times[2];
    for (int run = 0; run < (store.isEmpty() ? 10 : 20); ++run) {
        const bool withStore = run % 2 == 1 && !store.isEmpty();
        QProcess child;
        child.setProgram(QString::fromLocal8Bit(argv[0]));
        QStringList arguments{"--child", QString::number(nowNs())};
        if (withStore)
            arguments << store;
        child.setArguments(arguments);
        child.start();
        child.waitForFinished(10000);
        bool ok = false;
        const double ms =
            QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok) {
            std::fprintf(stderr, "start-up run %d did not show the window\n", run);
            return 1;
        }
        times[withStore].push_back(ms);
    }
    for (std::vector<double> &each : times) {
        if (each.empty())
            continue;
        std::sort(each.begin(), each.end());
        std::printf("start-up%s, exec to window shown (%zu runs): median %.1f ms, worst %.1f ms\n",
                    &each == &times[1] ? " with the history store" : "", each.size(),
                    each[each.size() / 2], each.back());
    }
    return 0;
}

// Start-up: from exec to the main window shown, over several fresh processes.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"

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
    if (argc == 3 && std::string(argv[1]) == "--child") {
        // What the program's entry does, timed from the parent's exec.
        BenchApplication app(argc, argv);
        ShownProbe probe;
        probe.startedNs = std::atoll(argv[2]);
        TFormVeskMonitor window;
        window.winId(); // creates the native window, so its expose can be watched
        window.windowHandle()->installEventFilter(&probe);
        window.show();
        return app.exec();
    }
    std::vector<double> times;
    for (int run = 0; run < 10; ++run) {
        QProcess child;
        child.setProgram(QString::fromLocal8Bit(argv[0]));
        child.setArguments({"--child", QString::number(nowNs())});
        child.start();
        child.waitForFinished(10000);
        bool ok = false;
        const double ms =
            QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ok) {
            std::fprintf(stderr, "start-up run %d did not show the window\n", run);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("start-up, exec to window shown (10 runs): median %.1f ms, worst %.1f ms\n",
                times[5], times.back());
    return 0;
}

// Find and Save As over a console holding millions of the simulator's lines:
// the time to the last match and the longest the window waits meanwhile; the
// save's speed and its memory growth. Checks that the match is the right one
// and that the file holds every line.
#include "BenchSupport.h"
#include "ConsoleTools.h"
#include "RawConsole.h"
#include "ReportGenerator.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 10000000;

    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto *console = new RawConsole(&page);
    auto *tools = new ConsoleTools(console, &page);
    layout->addWidget(console);
    layout->addWidget(tools);
    page.resize(440, 340);
    page.show();

    ReportGenerator generator(11);
    QCryptographicHash sent(QCryptographicHash::Sha1);
    for (long n = 0; n < count - 1;) {
        for (const std::string &line : generator.nextCycle()) {
            if (n++ == count - 1)
                break;
            console->appendLine(QString::fromLatin1(line.data(), qsizetype(line.size()) - 2));
            sent.addData(QByteArrayView(line.data(), qsizetype(line.size())));
        }
    }
    console->appendLine(u"the needle at the very end");
    console->flushAppends();
    QCoreApplication::processEvents();

    // Find: from the first line, forward, to the only match at the end.
    console->setSelection({0, 0}, {0, 1});
    tools->openFind();
    tools->findChild<QLineEdit *>("EdtFind")->setText(QStringLiteral("needle"));
    QElapsedTimer clock, gap;
    qint64 longestWaitMs = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longestWaitMs = std::max(longestWaitMs, gap.restart()); });
    tick.start(0);
    gap.start();
    clock.start();
    tools->findAgain(true);
    while (tools->isSearching())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double findMs = clock.nsecsElapsed() / 1e6;
    tick.stop();
    const bool found = console->selection().first.line == console->lineCount() - 1;
    std::printf("find over %ld lines: %.0f ms to the last match, the window waited %lld ms at "
                "most; match %s\n",
                count, findMs, static_cast<long long>(longestWaitMs), found ? "checked" : "WRONG");

    // Save As: everything, to a file in /tmp.
    const QString path = QStringLiteral("/tmp/vesk-bench-save.txt");
    const double before = residentMiB();
    double peak = before;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, residentMiB()); });
    sample.start(5);
    clock.restart();
    const bool saved = tools->save(false, path);
    const double seconds = clock.nsecsElapsed() / 1e9;
    peak = std::max(peak, residentMiB());
    QFile file(path);
    const double size = double(file.size());
    QCryptographicHash written(QCryptographicHash::Sha1);
    sent.addData(QByteArrayView("the needle at the very end\r\n"));
    const bool whole = saved && file.open(QIODevice::ReadOnly) && written.addData(&file) &&
                       written.result() == sent.result();
    QFile::remove(path);
    std::printf("save of %ld lines (%.0f MB): %.0f MB/s, memory grew by %.1f MiB; file %s\n", count,
                size / 1e6, size / 1e6 / seconds, peak - before, whole ? "written" : "WRONG");
    return found && whole ? 0 : 1;
}

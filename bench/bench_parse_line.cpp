// ParseLine throughput on a realistic mix of report lines: through the
// receive path alone (board in memory), line by line and as received text in
// deliveries, and through the real window's labels (offscreen). Each run
// checks its answer against the last report it parsed.
#include "BenchSupport.h"
#include "FrmVeskMonitor.h"
#include "MemoryStatusBoard.h"
#include "ReceivePath.h"
#include "ReportGenerator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace
{

struct NoErrors : ParseErrorSink {
    int count = 0;
    void showParseError(const ParseError &) override { ++count; }
};

QStringList reportMix(int lines)
{
    ReportGenerator generator(3);
    QStringList mix;
    while (mix.size() < lines) {
        for (const std::string &line : generator.nextCycle())
            mix.append(
                QString::fromLatin1(line.data(), qsizetype(line.size()) - 2)); // without CR LF
    }
    return mix;
}

// The level-1 climate line of the last full report, read the way the board shows it.
QString expectedLevel1Temperature(const QStringList &mix)
{
    for (qsizetype i = mix.size() - 1; i >= 0; --i) {
        if (mix[i].startsWith("LEVEL1: temp:"))
            return conversion::formatReading(conversion::toInteger(mix[i].mid(13, 3)) / 10.0,
                                             NumberFormat{});
    }
    return {};
}

// Feeds `items` (lines, or deliveries of received text) and returns lines/s.
double run(const char *name, const QStringList &mix, const QStringList &items,
           const std::function<void(const QString &)> &parse,
           const std::function<QString()> &level1Temperature)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &item : items)
        parse(item);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double rate = mix.size() / seconds;
    const bool right = level1Temperature() == expectedLevel1Temperature(mix);
    std::printf("%-28s %10.0f lines/s  (%lld lines in %.3f s)  answer %s\n", name, rate,
                static_cast<long long>(mix.size()), seconds, right ? "checked" : "WRONG");
    if (!right)
        std::exit(1);
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    BenchApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const QStringList mix = reportMix(lines);

    MemoryStatusBoard board;
    QString serialLine, lastLevel;
    LineStore console;
    NoErrors errors;
    ReceivePath path(serialLine, lastLevel, console, board, errors, NumberFormat{});
    run(
        "parser alone", mix, mix, [&](const QString &line) { path.parseLine(line); },
        [&] { return board.field(u"LblTemp1")->caption(); });

    // The same lines as the port hands them over: 4 KiB deliveries of text.
    const QString received = mix.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    QStringList deliveries;
    for (qsizetype at = 0; at < received.size(); at += 4096)
        deliveries.append(received.mid(at, 4096));
    MemoryStatusBoard receivedBoard;
    QString receivedLine, receivedLevel;
    LineStore receivedConsole;
    ReceivePath receivePath(receivedLine, receivedLevel, receivedConsole, receivedBoard, errors,
                            NumberFormat{});
    run(
        "receive path, 4 KiB text", mix, deliveries,
        [&](const QString &delivery) { receivePath.receive(delivery); },
        [&] { return receivedBoard.field(u"LblTemp1")->caption(); });
    if (receivedConsole.size() != mix.size() || errors.count != 0)
        return 1;

    TFormVeskMonitor window;
    window.show();
    run(
        "ParseLine into the window", mix, mix, [&](const QString &line) { window.ParseLine(line); },
        [&] { return window.findChild<QLabel *>("LblTemp1")->text(); });

    // A malformed line of 10 MB: how long until its box is on the screen.
    const QString huge = "LEVEL7: Back_Heat_On" + QString(10 * 1024 * 1024, u'x');
    QElapsedTimer box;
    double shownAfterMs = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible())
            return;
        shownAfterMs = box.nsecsElapsed() / 1e6;
        shown->accept();
    });
    watch.start(1);
    box.start();
    window.ParseLine(huge);
    std::printf("%-28s %10.1f ms until shown (target 100)\n", "box for a 10 MB line", shownAfterMs);
    return shownAfterMs >= 0 ? 0 : 1;
}

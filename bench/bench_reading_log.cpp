// Reading log throughput under a flood: rows built on the calling thread
// (the parser's), then everything written out; and the reading formatter
// by hand against the general conversion it stands in for. Each run checks
// the file holds every row.
#include "NumberConversion.h"
#include "ReadingCsv.h"
#include "ReadingLog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using boardfields::LevelQuantity;

int main(int argc, char **argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 3000000;
    constexpr int RowsPerDelivery = 30; // about one report's worth of fields
    QTemporaryDir dir;
    const QString path = dir.filePath("readings.csv");
    const qint64 start = QDateTime::currentMSecsSinceEpoch();

    QElapsedTimer timer;
    timer.start();
    double handedOverAfter = 0;
    {
        ReadingLog log(path, [](const QString &message) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
            std::exit(1);
        });
        for (int row = 0; row < rows;) {
            log.beginWrites(start + row / 1000); // many deliveries to a millisecond
            for (int i = 0; i < RowsPerDelivery && row < rows; ++i, ++row) {
                const int level = 1 + i % 5;
                switch (i % 6) {
                case 3:
                    log.markWritten(boardfields::levelField(LevelQuantity::Fan, level), row & 1);
                    break;
                case 5:
                    log.textWritten(boardfields::levelField(LevelQuantity::HeaterLastRun, level),
                                    u"12:30");
                    break;
                default:
                    log.readingWritten(boardfields::levelField(LevelQuantity::Temperature, level),
                                       (row % 600 - 100) / 10.0);
                }
            }
            log.endWrites();
        }
        handedOverAfter = timer.nsecsElapsed() / 1e9;
    }
    const double writtenAfter = timer.nsecsElapsed() / 1e9;
    QFile file(path);
    qint64 lines = -1; // the header
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray all = file.readAll();
        lines += all.count('\n');
    }
    const bool right = lines == rows;
    std::printf("%-28s %10.0f rows/s  (%d rows in %.3f s)\n", "rows built and handed over",
                rows / handedOverAfter, rows, handedOverAfter);
    std::printf("%-28s %10.0f rows/s  (%.1f MB)  answer %s\n", "rows written to the file",
                rows / writtenAfter, file.size() / 1e6, right ? "checked" : "WRONG");

    // The formatter alone, over readings as the device sends them.
    volatile qsizetype sink = 0;
    timer.restart();
    for (int i = 0; i < rows; ++i)
        sink = sink + ReadingCsv::readingText((i % 2000 - 500) / 10.0).size();
    const double byHand = timer.nsecsElapsed() / 1e9;
    timer.restart();
    for (int i = 0; i < rows; ++i)
        sink = sink + conversion::formatReading((i % 2000 - 500) / 10.0, NumberFormat{}).size();
    const double general = timer.nsecsElapsed() / 1e9;
    std::printf("%-28s %10.0f readings/s\n%-28s %10.0f readings/s\n", "tenths by hand",
                rows / byHand, "formatReading", rows / general);
    return right ? 0 : 1;
}

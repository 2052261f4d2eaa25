#pragma once

// Figures of the history store benchmarks: the process's CPU time, a
// store's size on disk and the part of it in use, a percentile.
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <sys/resource.h>
#include <vector>

inline double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The file and its journal.
inline qint64 storeBytes(const QString &path)
{
    qint64 total = 0;
    for (const char *suffix : {"", "-wal"})
        total += QFileInfo(path + QLatin1String(suffix)).size();
    return total;
}

// The pages in use: room freed by packing a field's small parts together is
// reused by the next ones, so the file's size overstates a short run.
inline qint64 usedBytes(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    qint64 figures[3] = {};
    const char *pragmas[3] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
    for (int i = 0; i < 3; ++i) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, pragmas[i], -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW)
            figures[i] = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return (figures[0] - figures[1]) * figures[2];
}

inline double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

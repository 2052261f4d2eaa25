/*
 * Opens a history store through SQLite and words what went wrong. A writer makes the folder,
 * refuses foreign files, resolves the folder's links and then opens, in that order; a reader calls
 * openForReading alone, which creates no store. Failures either become an Exception worded by
 * openFailure or stay on the connection for errorOf to read.
 */
#include "StoreFile.h"

#include "Exception.h"
#include "OwnFile.h"
#include "SqliteName.h"
#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>


namespace storefile
{
QString openFailure(const QString &path, const QString &reason)
{
    return QStringLiteral("The history store %1 cannot be opened: %2.").arg(path, reason);
}

void makeFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(
            openFailure(path, QStringLiteral("its folder %1 cannot be made").arg(folder)));
}

QString withFolderResolved(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist, and the path then stays as
    // given. With /a/link leading to /b, /a/link/s.sqlite becomes /b/s.sqlite.
    return folder.isEmpty() ? path : folder + u'/' + file.fileName();
}

int open(const QString &path, sqlite3 **db, int flags)
{
    return sqlite3_open_v2(sqlitename::of(path).constData(), db, flags, sqlitename::vfs());
}

void refuseForeignFiles(const QString &path)
{
    for (const QString &file : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"),
                                path + QStringLiteral("-journal")}) {
        if (const QString refused = ownfile::refusal(file); !refused.isEmpty())
            throw Exception(openFailure(
                path,
                file == path ? refused : QStringLiteral("%1 is refused: %2").arg(file, refused)));
    }
}

sqlite3 *openForReading(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw Exception(openFailure(path, systemErrorText(ENOENT)));
    if (!info.isFile())
        throw Exception(openFailure(path, QStringLiteral("it is not a file")));
    const auto tryOpen = [](const QByteArray &name, int flags) -> sqlite3 * {
        sqlite3 *db = nullptr;
        // sqlite3_open_v2 does not read the file yet, so a file that is no database, or a journal
        // that cannot be used, shows only at this first query.
        if (sqlite3_open_v2(name.constData(), &db, flags, sqlitename::vfs()) == SQLITE_OK &&
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                SQLITE_OK) {
            sqlite3_busy_timeout(db, 2000);
            return db;
        }
        sqlite3_close(db);
        return nullptr;
    };
    if (sqlite3 *db = tryOpen(sqlitename::of(path), SQLITE_OPEN_READONLY))
        return db;
    // immutable=1 has SQLite take no locks and look at no journal, so nothing need be made beside
    // the store. Percent-encoding keeps a ? or # in the name from ending the path.
    const QByteArray asRead = "file:" +
                              QUrl::toPercentEncoding(
                                  QString::fromUtf8(sqlitename::of(info.absoluteFilePath())), "/") +
                              "?immutable=1";
    if (sqlite3 *db = tryOpen(asRead, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI))
        return db;
    // tryOpen closed its connections and their messages went with them, so the plain opening is
    // repeated to get the reason.
    sqlite3 *db = nullptr;
    open(path, &db, SQLITE_OPEN_READONLY);
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const QString reason = errorOf(db);
    sqlite3_close(db);
    throw Exception(openFailure(path, reason));
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString errorOf(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}
} // namespace storefile

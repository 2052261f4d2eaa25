#pragma once

#include <QString>

struct sqlite3;

// The store's file as the monitor and the commands (export, import) open
// it: where it is made, what is refused, what a failure to open says.
namespace storefile
{
// "The history store PATH cannot be opened: REASON."
QString openFailure(const QString &path, const QString &reason);

// Makes the folder the store goes in. Throws Exception.
void makeFolderOf(const QString &path);

// SQLite's no-follow refuses a link anywhere in the path, but a data folder
// reached through one is common (a service's state folder is a link to its
// private one): the folder is resolved, and only the file's own name is
// kept from being a link.
QString withFolderResolved(const QString &path);

// sqlite3_open_v2 on `path`, named as SQLite takes names (SqliteName.h):
// every opening of a store goes through here. `db` is set even on failure,
// for its error; sqlite3_close it either way.
int open(const QString &path, sqlite3 **db, int flags);

// The store and the journals SQLite keeps beside it: where another user
// planted something, nothing is opened. Throws Exception.
void refuseForeignFiles(const QString &path);

// A store opened to be read. One the user may only read (another user's, an
// archive) is read as it is: its journal's shared memory cannot be made.
// What is not a file (a FIFO would block) is refused. Throws Exception.
sqlite3 *openForReading(const QString &path);

bool exec(sqlite3 *db, const char *sql);
QString errorOf(sqlite3 *db); // SQLite's words for the connection's last error
} // namespace storefile

#pragma once

#include "Exception.h"
#include "StoreFile.h"

#include <QString>
#include <QtGlobal>

// Refused because another monitor keeps the store: it may be let go.
class StoreBusy : public Exception
{
public:
    using Exception::Exception;
};

// A second monitor on the same device's store would mix two runs' samples:
// the store is kept by a lock file beside it (NAME.sqlite.lock), which names
// its holder. The lock goes when this does, or with the process however it
// ends; the file stays. A file planted at the lock's path (a link, another
// user's file) is refused and left as it is.
class StoreLock
{
public:
    // Throws StoreBusy naming the holder, or Exception when the lock file is
    // refused.
    explicit StoreLock(const QString &storePath);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    static QString fileFor(const QString &storePath) { return storePath + QStringLiteral(".lock"); }

private:
    static Exception refused(const QString &storePath, const QString &why)
    {
        return Exception(storefile::openFailure(storePath, QStringLiteral("its lock file %1 is "
                                                                          "refused: %2")
                                                               .arg(fileFor(storePath), why)));
    }
    static StoreBusy busy(const QString &storePath, const QString &holder)
    {
        return StoreBusy(storefile::openFailure(
            storePath, QStringLiteral("another monitor (process %1) keeps it").arg(holder)));
    }

    qintptr m_handle = -1; // the system's handle of the open lock file
};

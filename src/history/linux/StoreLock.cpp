// On Linux the lock is flock() on a file the program owns, opened without
// following a link (see OwnFile.h): the kernel lets it go when the process
// ends, even killed, so a crash leaves no lock to clear by hand, and nothing
// is ever unlinked as stale. The holder writes its process id in the file.
#include "StoreLock.h"

#include "OwnFile.h"

#include <QByteArray>

#include <sys/file.h>
#include <unistd.h>

StoreLock::StoreLock(const QString &storePath)
{
    bool created = false;
    int fd = -1;
    try {
        fd = ownfile::openForWriting(fileFor(storePath), 0644, created);
    } catch (const Exception &refusal) {
        throw refused(storePath, refusal.message());
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        [[maybe_unused]] const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        throw busy(storePath, QString::fromLatin1(pid).trimmed());
    }
    // Only ever a lock file of ours: written over, then cut to the new length.
    const QByteArray me = QByteArray::number(::getpid()) + '\n';
    if (::pwrite(fd, me.constData(), size_t(me.size()), 0) == ssize_t(me.size())) [[maybe_unused]]
        const int cut = ::ftruncate(fd, me.size());
    m_handle = fd;
}

StoreLock::~StoreLock()
{
    ::close(int(m_handle)); // the lock goes with it
}

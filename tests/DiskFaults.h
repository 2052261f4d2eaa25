#pragma once

// Disks that fill partway through a write, for the tests of what writes
// files: the kernel writes what fits and fails the rest.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

// A tmpfs of its own, a few KiB large: a disk that really fills ("No space
// left on device"). Mounting needs root; where it cannot be mounted,
// skipReason() says why.
class TinyDisk
{
public:
    explicit TinyDisk(int kib)
    {
        if (!m_dir.isValid()) {
            m_skipReason = QStringLiteral("no temporary folder for the tmpfs");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(kib) + 'k';
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                    MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_skipReason = QStringLiteral("a tmpfs cannot be mounted here (%1); a disk that "
                                          "fills needs root")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~TinyDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk &) = delete;
    TinyDisk &operator=(const TinyDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString skipReason() const { return m_skipReason; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_skipReason;
};

// A file size limit (RLIMIT_FSIZE) on this process: the kernel cuts a write
// short at that size and fails the next one ("File too large"), for any user,
// as a filling disk does. Its signal (SIGXFSZ) is ignored, as the program
// ignores it. Every regular file the process writes meanwhile is bounded.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        std::signal(SIGXFSZ, SIG_IGN);
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isSet() const { return m_ok; }
    void lift()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_FSIZE, &m_before);
        m_ok = false;
    }

private:
    rlimit m_before{};
    bool m_ok = false;
};

#pragma once

// The places a log can be pointed at that are not a plain file on a roomy
// disk, named as the log tests' tables name them.

#include "DiskFaults.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class LogTarget
{
public:
    // The room a filling disk leaves the log's file (an odd number of rows
    // never fills it exactly): a write past it is cut short and fails.
    static constexpr qint64 Room = 56 * 1024;

    // kind: file (on a roomy disk), fifo, fifoWithReader, socket, devNull,
    // devFull, terminal, tinyDisk (a tmpfs that fills) or sizeLimit (a file size limit
    // in its place). A file starts out holding `before`.
    LogTarget(const QString &kind, const QByteArray &before) : m_kind(kind)
    {
        if (kind == "devNull" || kind == "devFull") {
            m_path = kind == "devNull" ? "/dev/null" : "/dev/full";
            return;
        }
        if (kind == "terminal") { // a serial port named by mistake: a pseudo-terminal's port side
            m_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m_fd >= 0 && ::grantpt(m_fd) == 0 && ::unlockpt(m_fd) == 0)
                m_path = QString::fromLocal8Bit(::ptsname(m_fd));
            return;
        }
        if (kind == "tinyDisk") {
            m_disk = std::make_unique<TinyDisk>(64);
            if (!m_disk->isMounted()) {
                m_skipReason = m_disk->skipReason();
                return;
            }
            m_filler = m_disk->filePath("filler"); // taken back by makeRoom()
            writeFile(m_filler, QByteArray(64 * 1024 - Room, 'x'));
            m_path = m_disk->filePath("log");
        } else {
            m_path = m_dir.filePath("log");
        }
        const QByteArray name = QFile::encodeName(m_path);
        if (kind == "fifo" || kind == "fifoWithReader") {
            ::mkfifo(name.constData(), 0600);
            if (kind == "fifoWithReader")
                m_fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else if (kind == "socket") {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, name.constData(), sizeof address.sun_path - 1);
            ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
            ::listen(m_fd, 1);
        } else {
            writeFile(m_path, before);
            if (kind == "sizeLimit")
                m_limit = std::make_unique<FileSizeLimit>(Room);
        }
    }
    ~LogTarget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LogTarget(const LogTarget &) = delete;
    LogTarget &operator=(const LogTarget &) = delete;

    QString path() const { return m_path; }
    QString skipReason() const { return m_skipReason; }
    // A regular file, whose contents can be read back.
    bool isFile() const
    {
        return m_kind == "file" || m_kind == "tinyDisk" || m_kind == "sizeLimit";
    }
    bool fills() const { return m_kind == "tinyDisk" || m_kind == "sizeLimit"; }

    // Room again on the disk that filled.
    void makeRoom()
    {
        if (!m_filler.isEmpty())
            QFile::remove(m_filler);
        if (m_limit)
            m_limit->lift();
    }

    QByteArray contents() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    QString m_kind;
    QTemporaryDir m_dir;
    std::unique_ptr<TinyDisk> m_disk;
    std::unique_ptr<FileSizeLimit> m_limit;
    QString m_path;
    QString m_filler;
    QString m_skipReason;
    int m_fd = -1; // the FIFO's reader, or the socket
};

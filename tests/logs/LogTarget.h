#pragma once

// The places a log can be pointed at that are not a plain file on a roomy
// disk, named as the log tests' tables name them.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class LogTarget
{
public:
    // kind: file (on a roomy disk), fifo, fifoWithReader, socket, devNull,
    // devFull or terminal. A file starts out holding `before`. (A disk that
    // fills: tst_DiskFills.)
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
        m_path = m_dir.filePath("log");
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
    // A regular file, whose contents can be read back.
    bool isFile() const { return m_kind == "file"; }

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
    QString m_path;
    int m_fd = -1; // the FIFO's reader, or the socket
};

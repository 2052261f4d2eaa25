#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A file opened only to append to, as the logs use it: the system's handle
// and its calls stay inside. Opening never waits (a FIFO without a reader
// would), follows a link only when it is the user's own or the system's
// (the standard output), and refuses what is no log: a FIFO, a socket, a block
// device, a terminal or serial port, another user's file.
class AppendFile
{
public:
    // Throws Exception carrying the reason alone, for the caller to put in
    // its own sentence: "it is not a regular file", "it is a terminal or
    // serial port, not a file", "it belongs to another user", "it is a
    // symbolic link of another user", or the system's words.
    explicit AppendFile(const QString &path);
    ~AppendFile(); // closes it, which gives up the lock
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // A regular file, as opposed to a character device such as the null device.
    bool isRegular() const { return m_regular; }

    // Takes the file for this writer alone: false when another writer, in
    // this program or another, holds it. True where the file system keeps
    // no such locks.
    bool lockExclusively();

    // Its size now; -1 when it cannot be told.
    qint64 size() const;
    // Up to `count` last bytes of a regular file, read through a handle of
    // their own; empty when it cannot be read (a log may be write-only).
    QByteArray tail(qint64 count) const;

    // One write of as much of `bytes` as the system takes now: the count
    // written, or 0 with the system's reason in `error` (a full disk that
    // took nothing says "No space left on device").
    qint64 write(QByteArrayView bytes, QString &error);
    // Why the last failed write() failed, when for want of room that may
    // come back: the disk (or the user's quota) full, or the file size limit
    // reached. None for any other failure.
    enum class NoRoom { None, DiskFull, SizeLimit };
    NoRoom lastNoRoom() const { return m_noRoom; }
    // Cuts the file back to `size` bytes; a failure leaves it as it is.
    void truncate(qint64 size);
    // Closes it now: the lock goes with it.
    void close();
    bool isOpen() const;

private:
    QString m_path;
    qintptr m_handle = -1;
    bool m_regular = false;
    NoRoom m_noRoom = NoRoom::None;
};

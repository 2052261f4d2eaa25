#pragma once

#include <QByteArrayView>
#include <QString>

class QFile;

// A file the program writes because the user named it (an export, the saved
// console, a trend's picture or readings) or keeps for the user (the
// settings), made as safe as the program's own files even where another
// user can plant things beside it:
// - a symbolic link there is followed only when it is the user's own or the
//   system's, as the logs follow one;
// - a regular file of another user is refused, never replaced;
// - a FIFO or a character device (the null device, a terminal) is written
//   in place, never replaced; a FIFO no program reads is refused at once
//   instead of waiting for a reader;
// - anything else (a folder, a socket, a disk) is refused;
// - a regular file of the user's own, or a new one, is written under a
//   temporary name made new beside it (never through a link there) and
//   renamed onto its name when whole: a link swapped in meanwhile is
//   replaced, not followed. A new file is readable by its user alone
//   (narrower still where the umask says so); a replaced one keeps its
//   permissions.
// Refusals throw Exception carrying the reason alone, for the caller to put
// in its own sentence: "it is a symbolic link of another user", "it belongs
// to another user", "it is a FIFO that no program reads", "it is neither a
// regular file nor a FIFO or character device", "it changed while it was
// being opened", or the system's words.
class UserFile
{
public:
    explicit UserFile(const QString &path);
    ~UserFile(); // what was not committed is cancelled
    UserFile(const UserFile &) = delete;
    UserFile &operator=(const UserFile &) = delete;

    // Writes all of `bytes`: the system's reason when that fails ("No space
    // left on device (Error: 28)"), empty when all went.
    QString write(QByteArrayView bytes);
    // Puts the data on the disk and, for a replacement, renames it onto the
    // name. Throws Exception carrying the reason; the name keeps what it had.
    void commit();
    // Drops a replacement not yet committed: the name keeps what it had.
    void cancel() noexcept;

    const QString &path() const { return m_path; }

private:
    QString m_path;
    QString m_temporary; // the replacement's name in its folder; empty when written in place
    QString m_name;      // the name it replaces in that folder
    qintptr m_handle = -1;
    qintptr m_folder = -1; // where the folder is held open by a descriptor (Linux)
};

namespace userfile
{
// Opens `file` (by its fileName()) for reading, by the same rule for links,
// and refuses what is no regular file without waiting on it: a FIFO
// without a writer, a device. Throws Exception carrying the reason alone:
// "it is a symbolic link of another user", "it is not a regular file", or
// the system's words. Qt keeps no name for a file it is given open, so
// fileName() is empty afterwards.
void openForReading(QFile &file);

// Why `folder` is no place to keep the user's settings: "other users can
// write to it" (without the sticky bit that keeps them from each other's
// files) or "it belongs to another user"; empty when it is fine or is not
// there yet.
QString folderRefusal(const QString &folder);
} // namespace userfile

#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// One of the user's settings files (vesk-monitor.ini, alarms.ini), in
// QSettings' ini format but never through QSettings' own file handling:
// that writes through QSaveFile, which follows a link at the name to
// whatever it leads to, and opens the file with a blocking open() that a
// FIFO there would hold for ever. Writing the ini ourselves would mean a
// second copy of its escaping and quoting rules, so QSettings keeps its
// format but works on a private copy in a folder of this process's alone
// (mode 0700); the file itself is read and written only through UserFile,
// whose temporary is made new beside it and renamed onto the name.
// Refusals throw Exception carrying the reason alone, for the caller to put
// in its own sentence: "its folder F is
// refused: other users can write to it", or a
// reason of UserFile's.
class SettingsFile
{
public:
    // Read: to use the values; what is not a regular file is refused.
    // Rewrite: to save them, where a FIFO or a device is written in place
    // (see UserFile) and so reads as no values.
    enum class Use { Read, Rewrite };
    // Reads the file: what is not there reads as no values.
    explicit SettingsFile(const QString &path, Use use = Use::Read);

    // Where QSettings keeps the user's settings file NAME.ini of this
    // program (QSettings::setPath honoured), told without reading any file:
    // a QSettings opened on that file to ask would read it, and wait for
    // ever on a FIFO there.
    static QString userPath(const QString &name);

    QSettings &values() { return *m_settings; }

    // Writes the values back, making the folder (its user's alone) first
    // where it is missing.
    void save();

private:
    void refuseAForeignFolder() const;

    QString m_path;
    QTemporaryDir m_private;
    std::unique_ptr<QSettings> m_settings;
};

#include "SettingsFile.h"

#include "Exception.h"
#include "UserFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace
{
const QString CopyName = QStringLiteral("settings.ini");
}

SettingsFile::SettingsFile(const QString &path, Use use) : m_path(path)
{
    if (!m_private.isValid())
        throw Exception(m_private.errorString());
    refuseAForeignFolder();
    const QString copy = m_private.filePath(CopyName);
    // A dangling link of the user's own reads as nothing, as a missing file.
    const QFileInfo info(path); // stat() only: it never waits on a FIFO
    if (info.exists() && (use == Use::Read || info.isFile())) {
        QFile file(path);
        userfile::openForReading(file);
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw Exception(file.errorString());
        QFile written(copy);
        if (!written.open(QIODevice::WriteOnly) || written.write(bytes) != bytes.size() ||
            !written.flush())
            throw Exception(written.errorString());
    }
    m_settings = std::make_unique<QSettings>(copy, QSettings::IniFormat);
}

QString SettingsFile::userPath(const QString &name)
{
    // A format of its own, whose files nobody has, shares the ini files'
    // folder (QSettings falls back on it) and reads nothing there.
    static const QString Suffix = QStringLiteral("vesk-path-only");
    static const QSettings::Format Probe = QSettings::registerFormat(
        Suffix, [](QIODevice &, QSettings::SettingsMap &) { return false; },
        [](QIODevice &, const QSettings::SettingsMap &) { return false; });
    QString path =
        QSettings(Probe, QSettings::UserScope, QStringLiteral("vesk-monitor"), name).fileName();
    path.chop(Suffix.size());
    return path + QStringLiteral("ini");
}

void SettingsFile::save()
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // Made for this user alone: another could otherwise plant files in
        // it. What fails here is told by the writing below.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner);
    }
    refuseAForeignFolder();
    m_settings->sync();
    // A FormatError only says what was read was not all ini: it is
    // written back as QSettings understood it.
    if (m_settings->status() == QSettings::AccessError)
        throw Exception(QStringLiteral("its values could not be written"));
    QByteArray bytes;
    QFile copy(m_private.filePath(CopyName));
    if (copy.open(QIODevice::ReadOnly))
        bytes = copy.readAll();
    UserFile file(m_path);
    if (const QString error = file.write(bytes); !error.isEmpty())
        throw Exception(error);
    file.commit();
}

void SettingsFile::refuseAForeignFolder() const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (const QString refused = userfile::folderRefusal(folder); !refused.isEmpty())
        throw Exception(QStringLiteral("its folder %1 is refused: %2").arg(folder, refused));
}

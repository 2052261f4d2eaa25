#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWinEventNotifier;

// How the installer and the uninstaller meet the program running from the
// folder they are about to change. Every process of the program holds a
// named mutex made from its own folder, so they can see it running; and
// watches a named event of the same folder, which they set to have it stop
// the way any stop asked from outside does. packaging/windows/installer.nsi
// derives the same names from its $INSTDIR: change both together.
class InstallFolderStop
{
public:
    // Held until the process is gone (the system closes it then), so that a
    // folder seen free is a folder no process of it still maps.
    static void holdPresence();

    // "Global\VeskMonitor.<kind>.<folder>": the folder in full and long form,
    // in lower case, '/' for '\' (a name may hold no '\' beyond its
    // namespace), cut to what a name may be. Global, as a file in use is in
    // use for every session.
    static QString objectName(const QString &kind, const QString &folder);
    static QString ownFolder(); // of the running .exe

    explicit InstallFolderStop(std::function<void()> stop);
    ~InstallFolderStop();

private:
    void *m_event = nullptr;
    std::unique_ptr<QWinEventNotifier> m_notifier;
};

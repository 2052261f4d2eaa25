#pragma once

#include <QString>

class QCoreApplication;

// What the command line asks for beyond the stored settings.
struct CommandLine {
    QString port;       // empty: the remembered port, or the one USB device
    QString lineLog;    // --log-lines FILE
    QString readingLog; // --log FILE
    bool start = false; // press Start once the window is shown

    // Reads the application's arguments. --help, --version and a wrong
    // option are answered here and end the program (exit code 0, 0, 1):
    // nothing of them needs a display, so this runs before the GUI starts.
    static CommandLine parse(const QCoreApplication &app);
};

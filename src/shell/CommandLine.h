#pragma once

#include "MqttTarget.h"

#include <QString>
#include <QStringList>

class QCoreApplication;
class MonitoringSession;

// What the command line asks for beyond the stored settings.
struct CommandLine {
    QString port;       // empty: the remembered port, or the one USB device
    QString lineLog;    // --log-lines FILE
    QString readingLog; // --log FILE
    bool start = false; // press Start once the window is shown
    QString historyDir; // where the history stores are; empty: the default folder
    bool historyStore = true;
    int keepDays = 0;        // 0: keep all
    double alarmAfter = -1;  // seconds; -1: as the alarm settings say
    double silentAfter = -1; // seconds; -1: as the alarm settings say
    QString onAlarm;         // --on-alarm COMMAND
    QString mqtt;            // --mqtt URL as given; empty: no publishing
    MqttTarget mqttTarget;   // read from it, with the password from where it was given

    // Answers --help and --version and ends the program (exit code 0), or
    // returns. Nothing of them needs a display, so this runs before the GUI
    // starts; anything else, Qt's own options included, is left for parse().
    static void answerHelpAndVersion(const QStringList &arguments);
    // Runs --export-history, which needs no window: -1 when it is not asked
    // for, else the program's exit code (errors told on standard error).
    static int runCommand(const QStringList &arguments);
    // Reads the application's arguments; a wrong option is told and ends
    // the program (exit code 1).
    static CommandLine parse(const QCoreApplication &app);

    // Points a session at what was asked for, the same for both faces: the
    // history store, the logs, the saved alarm rules with the delays given
    // here, the alarm command, and the broker. The port is the face's to pick.
    void configure(MonitoringSession &session) const;
};

#pragma once

#include <QString>

// Where readings are published: mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX].
// The password may rather come from a file or the environment, so that it is
// not on the process list.
struct MqttTarget {
    QString host;
    int port = 1883;
    QString user;
    QString password;
    QString prefix = QStringLiteral("vesk");

    // Throws Exception with the text the program shows for a malformed URL.
    static MqttTarget parse(const QString &url);
};

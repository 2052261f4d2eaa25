#pragma once

#include <QString>

// Where readings are published: mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX].
// The password may rather come from a file or the environment, so that it is
// not on the process list.
struct MqttTarget {
    // MQTT's limit for a topic is 65,535 bytes; a topic is the prefix, the
    // device's name (a file name: at most 255 bytes) and the field's.
    static constexpr int MaxPrefixBytes = 65'535 - 512;

    QString host;
    int port = 1883;
    QString user;
    QString password;
    QString prefix = QStringLiteral("vesk");

    // Throws Exception with the text the program shows for a malformed URL.
    static MqttTarget parse(const QString &url);
};

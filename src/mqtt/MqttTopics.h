#pragma once

#include "BoardFields.h"

#include <QByteArray>
#include <QString>

// The topics of one device under PREFIX/DEVICE/, in one place for the
// readings, the will and the discovery configs.
class MqttTopics
{
public:
    static constexpr char Online[] = "online";
    static constexpr char Offline[] = "offline";
    static constexpr char Connected[] = "connected";
    static constexpr char Disconnected[] = "disconnected";
    static constexpr char Raised[] = "raised";
    static constexpr char Cleared[] = "cleared";

    MqttTopics(const QString &prefix, const QByteArray &device)
        : m_base(prefix.toUtf8() + '/' + device + '/')
    {
    }

    // The monitor's own liveness (online, offline; the will says offline).
    QByteArray status() const { return m_base + "status"; }
    // The device's: connected while the port is open and reports come in.
    QByteArray connection() const { return m_base + "connection"; }
    QByteArray field(boardfields::FieldId id) const
    {
        return m_base + QString::fromUtf16(boardfields::info(id).name).toUtf8();
    }
    // A heater's last run in seconds, beside the device's text.
    QByteArray seconds(boardfields::FieldId id) const { return field(id) + "/seconds"; }
    QByteArray alarm(const QString &name) const { return m_base + "alarm/" + name.toUtf8(); }

private:
    QByteArray m_base;
};

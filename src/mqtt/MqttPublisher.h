#pragma once

#include "MqttTarget.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct mosquitto;

// Publishes retained messages (QoS 1) to an MQTT broker, keeping only the
// newest payload of each topic: however long the broker is away and however
// fast payloads come, at most one message per topic waits and at most
// MaxInFlight are on the way. After every (re)connection each topic's newest
// payload is sent again. A thread of its own hands payloads to libmosquitto,
// whose thread does the network and reconnects with a growing delay:
// publish() only notes the payload, and never waits for either.
// Each outage is told once, through `tell`.
class MqttPublisher
{
public:
    static constexpr int MaxInFlight = 64;
    // Far above what a cabinet sends (tens of changes a second), far below
    // what a flood would make: the broker and this machine are spared, and
    // only the newest value of each topic is sent.
    static constexpr int MaxPerSecond = 1000;
    // How long an idle sender lets values gather before it sends: at the
    // device's fastest, the deliveries of 50 ms go out together; a
    // dashboard does not see the difference.
    static constexpr std::chrono::milliseconds GatherTime{50};
    // The keep-alive: a broker that has not answered a connection (or a
    // ping) within it is given up on, told, and tried again; and the broker
    // tells the will once it has not heard from a dead monitor for 1.5 times it.
    static constexpr int AnswerWithinSeconds = 10;
    // Called from the network thread; the owner passes it on to its own.
    using Tell = std::function<void(const QString &message)>;

    struct Will {
        QByteArray topic;
        QByteArray payload; // retained, told by the broker if the connection dies
    };

    MqttPublisher(const MqttTarget &target, const QByteArray &clientId, const Will &will,
                  Tell tell);
    // Sends what waits for up to `drainMs` when connected, then disconnects
    // cleanly (so the broker does not tell the will).
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    void publish(const QByteArray &topic, const QByteArray &payload);
    void setDrainMs(int ms) { m_drainMs = ms; }

    bool isConnected() const;
    struct Counts {
        qint64 sent = 0;         // handed to the network
        qint64 acknowledged = 0; // confirmed by the broker
        qint64 replaced = 0;     // newer payloads that took a waiting one's place
        int connections = 0;
    };
    Counts counts() const;

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    void connectUntilStopped();
    void sendUntilStopped();
    bool canSendLocked() const;
    QString unreachable(const QString &why) const;
    void tellOnce(const QString &message);

    struct Entry {
        QByteArray payload;
        bool waiting = false;
    };
    MqttTarget m_target;
    Tell m_tell;
    mosquitto *m_client = nullptr;
    mutable std::mutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
    std::deque<QByteArray> m_waiting;
    int m_inFlight = 0;
    bool m_connected = false;
    bool m_told = false; // this outage has been told
    Counts m_counts;
    int m_drainMs = 1000;
    // libmosquitto retries a connection that was lost, not a first one that
    // failed: that one is retried here, until it succeeds or the end.
    std::thread m_connector;
    std::thread m_sender;
    std::condition_variable m_stopping;
    std::condition_variable m_sendable; // connected, room on the way, something waits
    bool m_stop = false;
    bool m_looping = false;
    double m_tokens = MaxInFlight; // messages that may go now
    std::chrono::steady_clock::time_point m_refilled = std::chrono::steady_clock::now();
};

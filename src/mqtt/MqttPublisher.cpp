/*
 * Keeps the newest payload of each topic in a table, and a queue of the topics whose payload has
 * yet to go. publish() fills both; the sender thread drains them into libmosquitto while
 * connected, as far as the window and the rate limit allow. A connector thread makes the first
 * connection, after which the library's own thread runs the callbacks that update the same state.
 * One mutex guards that state and is released around mosquitto_publish() and m_tell. A topic is in
 * the queue exactly when its entry's `waiting` is set, so it is never there twice.
 */
#include "MqttPublisher.h"

#include <mosquitto.h>
#include <pthread.h>

#include <chrono>
#include <thread>

namespace
{
void initLibrary()
{
    // A function's static is initialised once per process, even when publishers are made on
    // several threads at once.
    static const int once = mosquitto_lib_init();
    (void)once;
}
} // namespace

MqttPublisher::MqttPublisher(const MqttTarget &target, const QByteArray &clientId, const Will &will,
                             Tell tell)
    : m_target(target), m_tell(std::move(tell))
{
    initLibrary();
    m_client = mosquitto_new(clientId.constData(), true, this);
    // Without a client neither thread starts: the destructor has nothing to join, and publish()
    // only fills the table and queue.
    if (!m_client) {
        tellOnce(unreachable(QStringLiteral("out of memory")));
        return;
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!target.user.isEmpty())
        mosquitto_username_pw_set(m_client, target.user.toUtf8().constData(),
                                  target.password.isEmpty() ? nullptr
                                                            : target.password.toUtf8().constData());
    // The will travels in the connection request, so it must be set before the connector thread
    // starts.
    if (!will.topic.isEmpty())
        mosquitto_will_set(m_client, will.topic.constData(), int(will.payload.size()),
                           will.payload.constData(), 1, true);
    mosquitto_reconnect_delay_set(m_client, 1, 30, true);
    mosquitto_connect_callback_set(m_client, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_client, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_client, &MqttPublisher::onPublish);
    // The threads start last: the callbacks are set by then, and so are the condition variables,
    // which are declared after the threads.
    m_connector = std::thread([this] { connectUntilStopped(); });
    m_sender = std::thread([this] {
        pthread_setname_np(pthread_self(), "mqtt-send"); // as top -H shows it
        sendUntilStopped();
    });
}

void MqttPublisher::connectUntilStopped()
{
    const QByteArray host = m_target.host.toUtf8();
    // The wait doubles after each failure: 1, 2, 4, 8, 16, then 30 s each time.
    for (int delaySeconds = 1;; delaySeconds = std::min(delaySeconds * 2, 30)) {
        const int rc =
            mosquitto_connect_async(m_client, host.constData(), m_target.port, AnswerWithinSeconds);
        std::unique_lock lock(m_mutex);
        // Checked under the lock that the destructor sets it under, so no network loop starts once
        // the end has begun.
        if (m_stop)
            return;
        if (rc == MOSQ_ERR_SUCCESS) {
            m_looping = mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
            return;
        }
        // tellOnce() takes the mutex itself, and locking it twice on one thread would deadlock.
        lock.unlock();
        tellOnce(unreachable(QString::fromLocal8Bit(mosquitto_strerror(rc))));
        lock.lock();
        if (m_stopping.wait_for(lock, std::chrono::seconds(delaySeconds),
                                [this] { return m_stop; }))
            return;
    }
}

MqttPublisher::~MqttPublisher()
{
    if (!m_client)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_drainMs);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            // Unconnected, waiting would send nothing. Connected, the drain is over only when the
            // queue is empty and the messages on their way are acknowledged.
            if (!m_connected || (m_inFlight == 0 && m_waiting.empty()))
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool connected = false;
    {
        // Noted before mosquitto_disconnect(), because onDisconnect() clears m_connected and the
        // choice of how to stop the loop needs the earlier state.
        std::lock_guard lock(m_mutex);
        m_stop = true;
        connected = m_connected;
    }
    m_stopping.notify_all();
    m_sendable.notify_all();
    // Both threads use m_client, so they must be gone before it is destroyed. The connector also
    // sets m_looping, which can be read without the lock after this join.
    m_connector.join();
    m_sender.join();
    mosquitto_disconnect(m_client);
    // Connected, the loop ends once the disconnection is sent, so the broker
    // keeps the will to itself; otherwise it may sit in a retry's delay.
    if (m_looping)
        mosquitto_loop_stop(m_client, !connected);
    mosquitto_destroy(m_client);
}

void MqttPublisher::publish(const QByteArray &topic, const QByteArray &payload)
{
    std::lock_guard lock(m_mutex);
    Entry &entry = m_entries[topic];
    entry.payload = payload;
    // The topic keeps its turn and only the payload changes: values 1, 2, 3 that come before the
    // sender gets there go out as 3 alone, with `replaced` up by 2.
    if (entry.waiting) {
        ++m_counts.replaced;
        return;
    }
    entry.waiting = true;
    m_waiting.push_back(topic);
    if (m_waiting.size() == 1 && canSendLocked()) // the sender may be idle
        m_sendable.notify_one();
}

// The caller holds m_mutex. When this turns true again after a lost connection or a full window,
// onConnect() or onPublish() wakes the sender.
bool MqttPublisher::canSendLocked() const
{
    return m_connected && m_inFlight < MaxInFlight && !m_waiting.empty();
}

void MqttPublisher::sendUntilStopped()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // With a backlog that can be sent, this is skipped, so only the first values after a wait
        // are delayed by the gathering.
        if (!m_stop && !canSendLocked()) {
            m_sendable.wait(lock, [this] { return m_stop || canSendLocked(); });
            // Woken by the first value after a pause: the rest of its
            // delivery, and of the next few, come within the gathering time.
            // Sent together, they cost this thread and the network thread a
            // few wake-ups instead of one each.
            m_stopping.wait_for(lock, GatherTime, [this] { return m_stop; });
        }
        if (m_stop)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Tokens come back at MaxPerSecond: 20 ms bring 20. The cap of MaxInFlight limits the
        // burst after a pause to 64 messages.
        m_tokens = std::min<double>(
            MaxInFlight,
            m_tokens + std::chrono::duration<double>(now - m_refilled).count() * MaxPerSecond);
        m_refilled = now;
        if (m_tokens < 1) {
            // With 0.25 tokens left this waits 0.75 ms. The lock is free meanwhile, so the
            // connection and window are checked anew afterwards.
            m_stopping.wait_for(lock, std::chrono::duration<double>((1 - m_tokens) / MaxPerSecond),
                                [this] { return m_stop; });
            continue;
        }
        m_tokens -= 1;
        // The queue cannot be empty here, as only this thread takes from it.
        const QByteArray topic = m_waiting.front();
        m_waiting.pop_front();
        Entry &entry = m_entries[topic];
        entry.waiting = false;
        // A copy, because publish() may change the entry or make the table move it once the lock
        // is released; for the same reason the entry is looked up again afterwards.
        const QByteArray payload = entry.payload;
        // Counted before the call, since the acknowledgement may reach onPublish() before
        // mosquitto_publish() has returned.
        ++m_inFlight;
        lock.unlock();
        const int rc = mosquitto_publish(m_client, nullptr, topic.constData(), int(payload.size()),
                                         payload.constData(), 1, true);
        lock.lock();
        if (rc == MOSQ_ERR_SUCCESS) {
            ++m_counts.sent;
            continue;
        }
        // Not taken (the connection just went): it waits for the next one.
        --m_inFlight;
        Entry &again = m_entries[topic];
        // If publish() queued the topic meanwhile, its newer payload already waits, and a second
        // place in the queue would break the one-per-topic rule.
        if (!again.waiting) {
            again.waiting = true;
            m_waiting.push_front(topic);
        }
        m_connected = false;
    }
}

void MqttPublisher::onConnect(mosquitto *, void *self, int rc)
{
    auto *publisher = static_cast<MqttPublisher *>(self);
    if (rc == 4 || rc == 5) { // bad user name or password; not authorised
        publisher->tellOnce(
            QStringLiteral("The MQTT broker %1:%2 refused the user or password; trying again.")
                .arg(publisher->m_target.host)
                .arg(publisher->m_target.port));
        return;
    }
    if (rc != 0) {
        publisher->tellOnce(
            publisher->unreachable(QString::fromLocal8Bit(mosquitto_connack_string(rc))));
        return;
    }
    std::lock_guard lock(publisher->m_mutex);
    publisher->m_connected = true;
    // Only an accepted connection ends the outage, so repeated refusals are told once.
    publisher->m_told = false;
    publisher->m_inFlight = 0;
    ++publisher->m_counts.connections;
    // The broker may have lost everything: each topic's newest payload again.
    for (auto it = publisher->m_entries.begin(); it != publisher->m_entries.end(); ++it) {
        if (!it->waiting) {
            it->waiting = true;
            publisher->m_waiting.push_back(it.key());
        }
    }
    publisher->m_sendable.notify_one();
}

void MqttPublisher::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *publisher = static_cast<MqttPublisher *>(self);
    {
        std::lock_guard lock(publisher->m_mutex);
        publisher->m_connected = false;
    }
    if (rc == MOSQ_ERR_KEEPALIVE) // no CONNACK, or no PINGRESP, within the keep-alive
        publisher->tellOnce(QStringLiteral("The MQTT broker cannot be used: no answer from %1:%2 "
                                           "within %3 s; trying again.")
                                .arg(publisher->m_target.host)
                                .arg(publisher->m_target.port)
                                .arg(AnswerWithinSeconds));
    else if (rc != 0) // not asked for: the loop reconnects
        publisher->tellOnce(publisher->unreachable(QString::fromLocal8Bit(mosquitto_strerror(rc))));
}

void MqttPublisher::onPublish(mosquitto *, void *self, int)
{
    auto *publisher = static_cast<MqttPublisher *>(self);
    std::lock_guard lock(publisher->m_mutex);
    // Only a sender held back by a full window waits for an acknowledgement.
    const bool wasFull = publisher->m_inFlight >= MaxInFlight;
    // onConnect() sets the count to 0, so an acknowledgement of an earlier message could otherwise
    // take it below.
    publisher->m_inFlight = std::max(0, publisher->m_inFlight - 1);
    ++publisher->m_counts.acknowledged;
    if (wasFull && publisher->canSendLocked())
        publisher->m_sendable.notify_one();
}

QString MqttPublisher::unreachable(const QString &why) const
{
    return QStringLiteral("The MQTT broker %1:%2 cannot be reached (%3); trying again.")
        .arg(m_target.host)
        .arg(m_target.port)
        .arg(why);
}

void MqttPublisher::tellOnce(const QString &message)
{
    {
        std::lock_guard lock(m_mutex);
        // Both the connector and the network thread can come here; the exchange lets one through.
        // The message goes out after the lock is released, so the receiver may call isConnected()
        // or counts().
        if (std::exchange(m_told, true))
            return;
    }
    if (m_tell)
        m_tell(message);
}

bool MqttPublisher::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

MqttPublisher::Counts MqttPublisher::counts() const
{
    std::lock_guard lock(m_mutex);
    return m_counts;
}

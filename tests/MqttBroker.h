#pragma once

// A mosquitto broker of the test's own (Debian's mosquitto) on 127.0.0.1 and
// a free port, its configuration in a temporary folder, nothing kept on disk;
// stopped and started again on the same port to play a broker restart. And
// a subscriber to everything on it, through libmosquitto as any client.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <mosquitto.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

class MqttBroker
{
public:
    struct Account {
        QByteArray user;
        QByteArray password;
    };

    // With an account, only that user and password are let in.
    explicit MqttBroker(const Account &account = {})
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QFile config(m_folder.filePath("mosquitto.conf"));
        if (config.open(QIODevice::WriteOnly)) {
            const passwd *user = getpwuid(getuid());
            config.write("listener " + QByteArray::number(m_port) + " 127.0.0.1\npersistence false\n"
                         "log_dest stderr\nlog_type error\n");
            if (account.user.isEmpty()) {
                config.write("allow_anonymous true\n");
            } else {
                const QString passwords = m_folder.filePath("passwords");
                QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                  {"-b", "-c", passwords, QString::fromUtf8(account.user),
                                   QString::fromUtf8(account.password)});
                config.write("allow_anonymous false\npassword_file " +
                             QFile::encodeName(passwords) + "\n");
            }
            if (user) // as root it would change to a user "mosquitto"
                config.write(QByteArray("user ") + user->pw_name + "\n");
            config.close();
        }
        start();
    }
    ~MqttBroker() { stop(); }
    MqttBroker(const MqttBroker &) = delete;
    MqttBroker &operator=(const MqttBroker &) = delete;

    int port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }

    // Returns once the broker takes connections.
    bool start()
    {
        m_broker.setProcessChannelMode(QProcess::ForwardedChannels);
        m_broker.start(QStringLiteral("mosquitto"), {"-c", m_folder.filePath("mosquitto.conf")});
        if (!m_broker.waitForStarted(5000))
            return false;
        return QTest::qWaitFor(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
                return socket.waitForConnected(100);
            },
            10000);
    }
    void stop()
    {
        if (m_broker.state() == QProcess::NotRunning)
            return;
        m_broker.terminate();
        if (!m_broker.waitForFinished(5000)) {
            m_broker.kill();
            m_broker.waitForFinished();
        }
    }

private:
    QTemporaryDir m_folder;
    QProcess m_broker;
    int m_port = 0;
};

// Takes every message on the broker, as a dashboard would.
class MqttSubscriber
{
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool retained;
    };

    explicit MqttSubscriber(int port, const char *filter = "#")
    {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(
            m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
                auto *subscriber = static_cast<MqttSubscriber *>(self);
                std::lock_guard lock(subscriber->m_mutex);
                subscriber->m_messages.push_back(
                    {QByteArray(message->topic),
                     QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                     message->retain});
            });
        m_connected = mosquitto_connect(m_client, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                      mosquitto_subscribe(m_client, nullptr, filter, 1) == MOSQ_ERR_SUCCESS &&
                      mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
    }
    ~MqttSubscriber()
    {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, true);
        mosquitto_destroy(m_client);
    }
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    bool isConnected() const { return m_connected; }
    // Returns once everything the broker held for this subscriber when it
    // came has arrived: a message of its own, sent after its subscription,
    // comes after all of that.
    bool caughtUp(int timeoutMs = 10000)
    {
        const QByteArray mark = QByteArray::number(++m_marks);
        if (mosquitto_publish(m_client, nullptr, "test-subscriber/caught-up", int(mark.size()),
                              mark.constData(), 1, false) != MOSQ_ERR_SUCCESS)
            return false;
        return QTest::qWaitFor([&] { return last("test-subscriber/caught-up") == mark; },
                               timeoutMs);
    }
    QList<Message> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    // The newest payload of the topic, or a null array.
    QByteArray last(const QByteArray &topic) const
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_messages.crbegin(); it != m_messages.crend(); ++it) {
            if (it->topic == topic)
                return it->payload;
        }
        return {};
    }

private:
    mosquitto *m_client;
    bool m_connected = false;
    int m_marks = 0;
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
};

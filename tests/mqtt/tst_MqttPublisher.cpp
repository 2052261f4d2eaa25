// Publishing to a real mosquitto broker started by the test: retained newest
// values, the will after a kill, a broker that restarts or is not there yet,
// a flood that must not pile up, and the broker's address as users write it.
#include "Exception.h"
#include "MqttBroker.h"
#include "MqttPublisher.h"

#include <QTest>

#include <csignal>
#include <sys/wait.h>

namespace
{
MqttTarget targetOf(const MqttBroker &broker)
{
    return MqttTarget::parse(broker.url());
}

const MqttPublisher::Will Will{"vesk/ttyACM0/status", "offline"};
} // namespace

class tst_MqttPublisher : public QObject
{
    Q_OBJECT
private slots:
    void shouldReadTheBrokersAddress_data();
    void shouldReadTheBrokersAddress();
    void shouldKeepTheNewestValueRetained();
    void shouldLeaveTheWillWhenKilled();
    void shouldPublishEveryNewestValueAgainAfterABrokerRestart();
    void shouldTellOnceWhileNoBrokerAnswersThenConnect();
    void shouldNotPileUpUnderAFlood();
};

void tst_MqttPublisher::shouldReadTheBrokersAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected"); // host port user password prefix, or the error
    QTest::newRow("host") << "mqtt://broker"
                          << "broker 1883   vesk";
    QTest::newRow("all") << "mqtt://me:s3cret@10.0.0.2:8883/home/cabinets/"
                         << "10.0.0.2 8883 me s3cret home/cabinets";
    QTest::newRow("user without password") << "mqtt://me@broker/x"
                                           << "broker 1883 me  x";
    QTest::newRow("other scheme")
        << "http://broker"
        << "--mqtt http://broker: not an mqtt://[USER[:PASSWORD]@]HOST[:PORT][/PREFIX] address.";
    QTest::newRow("no host") << "mqtt:///vesk"
                             << "--mqtt mqtt:///vesk: no host.";
    QTest::newRow("wildcard prefix")
        << "mqtt://broker/a/#"
        << "--mqtt mqtt://broker/a/#: a query or fragment has no meaning here.";
    QTest::newRow("plus in prefix") << "mqtt://broker/a/+"
                                    << "--mqtt mqtt://broker/a/+: the prefix may not hold + or #.";
    QTest::newRow("query") << "mqtt://broker?x=1"
                           << "--mqtt mqtt://broker?x=1: a query or fragment has no meaning here.";
}

void tst_MqttPublisher::shouldReadTheBrokersAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    try {
        const MqttTarget target = MqttTarget::parse(url);
        QCOMPARE(QStringList({target.host, QString::number(target.port), target.user,
                              target.password, target.prefix})
                     .join(u' '),
                 expected);
    } catch (const Exception &error) {
        QCOMPARE(error.message(), expected);
    }
}

void tst_MqttPublisher::shouldKeepTheNewestValueRetained()
{
    MqttBroker broker;
    QStringList told;
    {
        MqttPublisher publisher(targetOf(broker), "vesk-test", Will,
                                [&](const QString &text) { told << text; });
        QTRY_VERIFY(publisher.isConnected());
        publisher.publish("vesk/ttyACM0/status", "online");
        for (int i = 0; i < 100; ++i)
            publisher.publish("vesk/ttyACM0/LblTemp1", QByteArray::number(200 + i));
        publisher.publish("vesk/ttyACM0/LblFan1", "ON");
        QTRY_COMPARE(publisher.counts().acknowledged, publisher.counts().sent);
    }
    // A subscriber that comes later is given what each topic holds.
    MqttSubscriber late(broker.port());
    QVERIFY(late.isConnected());
    QTRY_COMPARE(late.last("vesk/ttyACM0/LblTemp1"), QByteArray("299"));
    QTRY_COMPARE(late.last("vesk/ttyACM0/LblFan1"), QByteArray("ON"));
    QCOMPARE(late.last("vesk/ttyACM0/status"), QByteArray("online")); // a clean end is no death
    for (const MqttSubscriber::Message &message : late.messages())
        QVERIFY(message.retained);
    QVERIFY(told.isEmpty());
}

void tst_MqttPublisher::shouldLeaveTheWillWhenKilled()
{
    MqttBroker broker;
    MqttSubscriber watcher(broker.port());
    QVERIFY(watcher.isConnected());
    const MqttTarget target = targetOf(broker);
    const pid_t child = fork();
    if (child == 0) {
        MqttPublisher publisher(target, "vesk-doomed", Will, {});
        publisher.publish("vesk/ttyACM0/status", "online");
        pause(); // until killed
        _exit(0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher.last("vesk/ttyACM0/status"), QByteArray("online"), 10000);
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.last("vesk/ttyACM0/status"), QByteArray("offline"), 10000);
    MqttSubscriber late(broker.port());
    QTRY_COMPARE(late.last("vesk/ttyACM0/status"), QByteArray("offline")); // and it is retained
}

void tst_MqttPublisher::shouldPublishEveryNewestValueAgainAfterABrokerRestart()
{
    MqttBroker broker;
    QStringList told;
    MqttPublisher publisher(targetOf(broker), "vesk-test", Will,
                            [&](const QString &text) { told << text; });
    QTRY_VERIFY(publisher.isConnected());
    publisher.publish("vesk/ttyACM0/LblTemp1", "23.5");
    publisher.publish("vesk/ttyACM0/LblHumidity1", "61");
    QTRY_COMPARE(publisher.counts().acknowledged, 2);

    broker.stop(); // and with it every retained message: nothing is kept on its disk
    QTRY_VERIFY(!publisher.isConnected());
    publisher.publish("vesk/ttyACM0/LblTemp1", "24.0");
    publisher.publish("vesk/ttyACM0/LblTemp1", "24.5");
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
    MqttSubscriber after(broker.port());
    QTRY_COMPARE(after.last("vesk/ttyACM0/LblTemp1"), QByteArray("24.5"));
    QTRY_COMPARE(after.last("vesk/ttyACM0/LblHumidity1"), QByteArray("61"));
    QCOMPARE(publisher.counts().connections, 2);
    QCOMPARE(told.size(), 1);
    QVERIFY2(
        told[0].startsWith(
            QStringLiteral("The MQTT broker 127.0.0.1:%1 cannot be reached (").arg(broker.port())),
        qPrintable(told[0]));
}

void tst_MqttPublisher::shouldTellOnceWhileNoBrokerAnswersThenConnect()
{
    MqttBroker broker;
    broker.stop();
    QStringList told;
    MqttPublisher publisher(targetOf(broker), "vesk-test", Will,
                            [&](const QString &text) { told << text; });
    publisher.publish("vesk/ttyACM0/LblTemp1", "23.5");
    QTRY_COMPARE(told.size(), 1);
    QVERIFY2(told[0].endsWith("; trying again."), qPrintable(told[0]));
    QTest::qWait(2500); // a few retries
    QCOMPARE(told.size(), 1);
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 40000);
    MqttSubscriber subscriber(broker.port());
    QTRY_COMPARE(subscriber.last("vesk/ttyACM0/LblTemp1"), QByteArray("23.5"));
}

// Far more payloads than any broker takes: what waits is one per topic, and
// each topic ends with its newest payload.
void tst_MqttPublisher::shouldNotPileUpUnderAFlood()
{
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port());
    MqttPublisher publisher(targetOf(broker), "vesk-test", Will, {});
    QTRY_VERIFY(publisher.isConnected());
    constexpr int Topics = 10, Rounds = 50'000;
    for (int round = 0; round < Rounds; ++round) {
        for (int topic = 0; topic < Topics; ++topic)
            publisher.publish("vesk/flood/" + QByteArray::number(topic), QByteArray::number(round));
    }
    for (int topic = 0; topic < Topics; ++topic)
        QTRY_COMPARE(subscriber.last("vesk/flood/" + QByteArray::number(topic)),
                     QByteArray::number(Rounds - 1));
    // Every payload was either sent or gave its place to a newer one.
    QTRY_COMPARE(publisher.counts().sent + publisher.counts().replaced, qint64(Topics) * Rounds);
    QVERIFY2(publisher.counts().replaced > Topics * Rounds / 2,
             qPrintable(QString::number(publisher.counts().replaced)));
}

QTEST_GUILESS_MAIN(tst_MqttPublisher)
#include "tst_MqttPublisher.moc"

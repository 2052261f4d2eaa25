// Publishing to a real mosquitto broker started by the test: retained newest
// values, the will after a kill, a broker that restarts or is not there yet,
// a flood that must not pile up, and the broker's address as users write it.
#include "Exception.h"
#include "MqttBroker.h"
#include "MqttPublisher.h"

#include <QTcpServer>
#include <QTest>

#include <memory>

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
    void shouldSayWhyTheBrokerCannotBeUsed_data();
    void shouldSayWhyTheBrokerCannotBeUsed();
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
    // A port that reaches no broker is refused here, not told later as a
    // failed connection.
    const QString badPort = QStringLiteral("--mqtt %1: the port must be a number from 1 to 65535.");
    for (const char *url : {"mqtt://127.0.0.1:0", "mqtt://me:pw@broker:0/home", "mqtt://[::1]:0",
                            "mqtt://broker:65536", "mqtt://broker:99999999999", "mqtt://broker:-1",
                            "mqtt://broker:x1883"})
        QTest::newRow(url) << url << badPort.arg(QLatin1String(url));
    QTest::newRow("highest port") << "mqtt://broker:65535" << "broker 65535   vesk";
    QTest::newRow("password with a colon, no port") << "mqtt://me:a:b@broker"
                                                    << "broker 1883 me a:b vesk";
    QTest::newRow("ipv6 with a port") << "mqtt://[::1]:1884/x" << "::1 1884   x";
    // What a broker would drop or refuse is refused here, where it is typed.
    QTest::newRow("tls") << "mqtts://broker"
                         << "--mqtt mqtts://broker: TLS (mqtts://) is not supported yet; use "
                            "mqtt:// (a broker on this machine, or one reached through a tunnel).";
    QTest::newRow("system topic prefix")
        << "mqtt://broker/$SYS/vesk"
        << "--mqtt mqtt://broker/$SYS/vesk: the prefix may not start with $ (the broker's own "
           "topics).";
    QTest::newRow("encoded wildcard") << "mqtt://broker/a/%23"
                                      << "--mqtt mqtt://broker/a/%23: the prefix may not hold + or #.";
    QTest::newRow("encoded plus") << "mqtt://broker/%2B"
                                  << "--mqtt mqtt://broker/%2B: the prefix may not hold + or #.";
    QTest::newRow("encoded NUL") << "mqtt://broker/a%00b"
                                 << "--mqtt mqtt://broker/a%00b: the prefix may not hold a NUL.";
    QTest::newRow("encoded control code")
        << "mqtt://broker/a%1Bb" << "--mqtt mqtt://broker/a%1Bb: the prefix may not hold control codes.";
    QTest::newRow("encoded C1 code")
        << "mqtt://broker/a%C2%85b"
        << "--mqtt mqtt://broker/a%C2%85b: the prefix may not hold control codes.";
    QTest::newRow("encoded space kept") << "mqtt://broker/my%20cabinets"
                                        << "broker 1883   my cabinets";
    const QString longest = QString(MqttTarget::MaxPrefixBytes, u'p');
    QTest::newRow("longest prefix") << "mqtt://broker/" + longest
                                    << "broker 1883   " + longest;
    QTest::newRow("prefix too long")
        << "mqtt://broker/" + longest + "p"
        << QStringLiteral("--mqtt mqtt://broker/%1p: the prefix is longer than %2 bytes, so its "
                          "topics would pass MQTT's limit of 65,535 bytes.")
               .arg(longest)
               .arg(MqttTarget::MaxPrefixBytes);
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

void tst_MqttPublisher::shouldSayWhyTheBrokerCannotBeUsed_data()
{
    QTest::addColumn<QString>("broker"); // what listens: mosquitto, silent or nothing
    QTest::addColumn<QString>("login");  // USER:PASSWORD@ in the address, or empty
    QTest::addColumn<QString>("expected"); // %1 the broker's port
    const QString refused =
        QStringLiteral("The MQTT broker 127.0.0.1:%1 refused the user or password; trying again.");
    QTest::newRow("wrong password") << "mosquitto" << "vesk:wrong@" << refused;
    QTest::newRow("unknown user") << "mosquitto" << "other:right@" << refused;
    QTest::newRow("no user where one is needed") << "mosquitto" << "" << refused;
    QTest::newRow("silent")
        << "silent" << ""
        << "The MQTT broker cannot be used: no answer from 127.0.0.1:%1 within 10 s; trying again.";
    QTest::newRow("nothing listening") << "nothing" << ""
                                       << "The MQTT broker 127.0.0.1:%1 cannot be reached (";
}

// The cause in words: a wrong login is no unreachable broker, and a broker
// that takes the connection but never answers is no "Unknown error".
void tst_MqttPublisher::shouldSayWhyTheBrokerCannotBeUsed()
{
    QFETCH(QString, broker);
    QFETCH(QString, login);
    QFETCH(QString, expected);
    std::unique_ptr<MqttBroker> mosquitto;
    QTcpServer silent; // takes connections (the kernel does) and never says a word
    int port = 0;
    if (broker == "mosquitto") {
        mosquitto = std::make_unique<MqttBroker>(MqttBroker::Account{"vesk", "right"});
        port = mosquitto->port();
    } else {
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        port = silent.serverPort();
        if (broker == "nothing")
            silent.close();
    }
    QStringList told;
    const QString url = "mqtt://" + login + "127.0.0.1:" + QString::number(port);
    MqttPublisher publisher(MqttTarget::parse(url), "vesk-test", Will,
                            [&](const QString &text) { told << text; });
    publisher.publish("vesk/ttyACM0/LblTemp1", "23.5");
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 20000);
    QVERIFY2(told[0].startsWith(expected.arg(port)), qPrintable(told[0]));
    QVERIFY(!publisher.isConnected());
    QTest::qWait(1500); // and told once, though it tries again
    QCOMPARE(told.size(), 1);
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

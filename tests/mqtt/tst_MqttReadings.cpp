// The readings as a dashboard and Home Assistant see them on a real broker
// started by the test: topics, payloads, and the discovery configs parsed as
// Home Assistant reads them.
#include "MqttBroker.h"
#include "MqttReadings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace boardfields;

class tst_MqttReadings : public QObject
{
    Q_OBJECT
private slots:
    void shouldNameTheDeviceAsATopicLevel_data();
    void shouldNameTheDeviceAsATopicLevel();
    void shouldPublishValuesAlarmsAndStatus();
    void shouldAnnounceEveryFieldToHomeAssistant();
};

void tst_MqttReadings::shouldNameTheDeviceAsATopicLevel_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("device");
    QTest::newRow("bare") << "ttyACM0" << QByteArray("ttyACM0");
    QTest::newRow("path") << "/dev/ttyUSB1" << QByteArray("ttyUSB1");
    QTest::newRow("by-id") << "/dev/serial/by-id/usb-Brenmark_VESK_main_board_0042-if00"
                           << QByteArray("usb-Brenmark_VESK_main_board_0042-if00");
    QTest::newRow("wildcards") << "/tmp/a+b#c d" << QByteArray("a_b_c_d");
}

void tst_MqttReadings::shouldNameTheDeviceAsATopicLevel()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, device);
    QCOMPARE(MqttReadings::deviceName(port), device);
}

void tst_MqttReadings::shouldPublishValuesAlarmsAndStatus()
{
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "home/#");
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url() + "/home"), "vesk-test",
                                {"home/ttyACM0/status", "offline"}, {});
        MqttReadings readings(publisher, "home", "/dev/ttyACM0");
        readings.status(true);
        readings.readingWritten(levelField(LevelQuantity::Temperature, 1), 23.5);
        readings.readingWritten(levelField(LevelQuantity::Humidity, 2), 61);
        readings.markWritten(levelField(LevelQuantity::Fan, 3), true);
        readings.markWritten(Harvesting, false);
        readings.textWritten(levelField(LevelQuantity::HeaterLastRun, 1), u"00:12:05 \"x\",y");
        readings.alarm("LblTemp1", true);
        readings.alarm("DeviceSilent", false);
        QTRY_VERIFY(publisher.isConnected());
        QTRY_COMPARE(publisher.counts().acknowledged, 8);
    }
    QCOMPARE(subscriber.last("home/ttyACM0/status"), QByteArray("online"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblTemp1"), QByteArray("23.5"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblHumidity2"), QByteArray("61"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblFan3"), QByteArray("ON"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblHarvesting"), QByteArray("OFF"));
    // The device's text as it came: no CSV quoting in a payload.
    QCOMPARE(subscriber.last("home/ttyACM0/LblBackHeatTime1"), QByteArray("00:12:05 \"x\",y"));
    QCOMPARE(subscriber.last("home/ttyACM0/alarm/LblTemp1"), QByteArray("raised"));
    QCOMPARE(subscriber.last("home/ttyACM0/alarm/DeviceSilent"), QByteArray("cleared"));
}

void tst_MqttReadings::shouldAnnounceEveryFieldToHomeAssistant()
{
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "homeassistant/#");
    int banded = 0;
    for (int id = 0; id < Count; ++id)
        banded += info(FieldId(id)).band != nullptr;
    const int expected = Count + banded + 2; // every field, its alarms, silent and lost
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url()), "vesk-test", {}, {});
        MqttReadings readings(publisher, "vesk", "ttyACM0");
        readings.announce();
        QTRY_COMPARE(publisher.counts().acknowledged, expected);
    }
    QTRY_COMPARE(subscriber.messages().size(), expected);
    QHash<QByteArray, QJsonObject> configs;
    QSet<QString> uniqueIds;
    for (const MqttSubscriber::Message &message : subscriber.messages()) {
        QJsonParseError error{};
        const QJsonDocument json = QJsonDocument::fromJson(message.payload, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, message.payload.constData());
        const QJsonObject config = json.object();
        configs.insert(message.topic, config);
        uniqueIds.insert(config["unique_id"].toString());
        QCOMPARE(config["availability_topic"].toString(), "vesk/ttyACM0/status");
        QCOMPARE(config["payload_available"].toString(), "online");
        QCOMPARE(config["payload_not_available"].toString(), "offline");
        const QJsonObject device = config["device"].toObject();
        QCOMPARE(device["identifiers"].toArray(), QJsonArray{"vesk_ttyACM0"});
        QCOMPARE(device["manufacturer"].toString(), "Brenmark");
        QVERIFY(!config["name"].toString().isEmpty());
    }
    QCOMPARE(uniqueIds.size(), expected);

    const QJsonObject temp = configs.value("homeassistant/sensor/vesk_ttyACM0/LblTemp3/config");
    QCOMPARE(temp["state_topic"].toString(), "vesk/ttyACM0/LblTemp3");
    QCOMPARE(temp["device_class"].toString(), "temperature");
    QCOMPARE(temp["unit_of_measurement"].toString(), "°C");
    QCOMPARE(temp["state_class"].toString(), "measurement");
    QCOMPARE(temp["name"].toString(), "LEVEL3 Temperature");
    const QJsonObject humidity =
        configs.value("homeassistant/sensor/vesk_ttyACM0/LblHumidity5/config");
    QCOMPARE(humidity["device_class"].toString(), "humidity");
    QCOMPARE(humidity["unit_of_measurement"].toString(), "%");
    const QJsonObject fan =
        configs.value("homeassistant/binary_sensor/vesk_ttyACM0/LblFan2/config");
    QCOMPARE(fan["state_topic"].toString(), "vesk/ttyACM0/LblFan2");
    QCOMPARE(fan["payload_on"].toString(), "ON");
    QCOMPARE(fan["payload_off"].toString(), "OFF");
    const QJsonObject alarm =
        configs.value("homeassistant/binary_sensor/vesk_ttyACM0/AlarmLblTemp1/config");
    QCOMPARE(alarm["state_topic"].toString(), "vesk/ttyACM0/alarm/LblTemp1");
    QCOMPARE(alarm["device_class"].toString(), "problem");
    QCOMPARE(alarm["payload_on"].toString(), "raised");
    QCOMPARE(alarm["payload_off"].toString(), "cleared");
    QVERIFY(configs.contains("homeassistant/binary_sensor/vesk_ttyACM0/AlarmDeviceLost/config"));
}

QTEST_GUILESS_MAIN(tst_MqttReadings)
#include "tst_MqttReadings.moc"

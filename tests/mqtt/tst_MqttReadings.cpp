// The readings as a dashboard and Home Assistant see them on a real broker
// started by the test: topics, payloads, and the discovery configs parsed as
// Home Assistant reads them.
#include "AlarmText.h"
#include "HeaterRunTime.h"
#include "MqttBroker.h"
#include "MqttReadings.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using namespace boardfields;

namespace
{
// Every retained topic's newest payload: what Home Assistant reads when it
// starts, or a dashboard that comes later.
using Retained = QHash<QByteArray, QByteArray>;

Retained retainedOn(const MqttBroker &broker)
{
    MqttSubscriber late(broker.port());
    Retained retained;
    if (!late.isConnected() || !late.caughtUp())
        return retained;
    for (const MqttSubscriber::Message &message : late.messages()) {
        if (message.retained)
            retained.insert(message.topic, message.payload);
    }
    return retained;
}

struct Entity {
    QByteArray topic; // its discovery topic
    QString component;
    QString node;
    QString object;
    QJsonObject config;
};

QList<Entity> entitiesIn(const Retained &retained)
{
    static const QRegularExpression discovery(
        QStringLiteral("^homeassistant/([^/]+)/(?:([^/]+)/)?([^/]+)/config$"));
    QList<Entity> entities;
    for (auto it = retained.begin(); it != retained.end(); ++it) {
        const QRegularExpressionMatch match = discovery.match(QString::fromUtf8(it.key()));
        if (match.hasMatch())
            entities.push_back({it.key(), match.captured(1), match.captured(2), match.captured(3),
                                QJsonDocument::fromJson(it.value()).object()});
    }
    return entities;
}

const Entity *entityWith(const QList<Entity> &entities, const QString &key, const QString &value)
{
    for (const Entity &entity : entities) {
        if (entity.config[key].toString() == value)
            return &entity;
    }
    return nullptr;
}

// As Home Assistant decides it: each availability topic counts once its
// payload_available came; availability_mode combines them ("latest", the
// default, cannot be told from retained messages when there are several).
bool isAvailable(const QJsonObject &config, const Retained &retained)
{
    QList<bool> each;
    for (const QJsonValue &entry : config["availability"].toArray()) {
        const QJsonObject topic = entry.toObject();
        each << (retained.value(topic["topic"].toString().toUtf8()) ==
                 topic["payload_available"].toString("online").toUtf8());
    }
    if (config.contains("availability_topic"))
        each << (retained.value(config["availability_topic"].toString().toUtf8()) ==
                 config["payload_available"].toString("online").toUtf8());
    const QString mode = config["availability_mode"].toString("latest");
    if (each.isEmpty())
        return true;
    if (mode == "all")
        return !each.contains(false);
    if (mode == "any")
        return each.contains(true);
    return each.size() == 1 && each.first();
}

// A binary sensor's state as Home Assistant shows it.
QString binaryState(const QJsonObject &config, const Retained &retained)
{
    const QByteArray topic = config["state_topic"].toString().toUtf8();
    if (!retained.contains(topic))
        return QStringLiteral("unknown");
    const QByteArray payload = retained.value(topic);
    if (payload == config["payload_on"].toString("ON").toUtf8())
        return QStringLiteral("on");
    if (payload == config["payload_off"].toString("OFF").toUtf8())
        return QStringLiteral("off");
    return QStringLiteral("unmatched ") + QString::fromUtf8(payload);
}

// Home Assistant's MQTT discovery rules, as far as these configs use them.
namespace ha
{
const QRegularExpression Id(QStringLiteral("^[a-zA-Z0-9_-]+$"));
const QSet<QString> EntityKeys{
    "availability", "availability_mode", "availability_template", "availability_topic",
    "device", "device_class", "enabled_by_default", "encoding", "entity_category",
    "expire_after", "force_update", "icon", "json_attributes_template",
    "json_attributes_topic", "name", "object_id", "origin", "payload_available",
    "payload_not_available", "qos", "state_topic", "unique_id", "value_template"};
const QHash<QString, QSet<QString>> PlatformKeys{
    {"sensor",
     {"unit_of_measurement", "state_class", "suggested_display_precision",
      "last_reset_value_template"}},
    {"binary_sensor", {"payload_on", "payload_off", "off_delay"}}};
const QSet<QString> DeviceKeys{"identifiers", "connections", "name", "manufacturer", "model",
                               "sw_version", "hw_version", "serial_number", "suggested_area",
                               "via_device", "configuration_url"};
const QSet<QString> AvailabilityKeys{"topic", "payload_available", "payload_not_available",
                                     "value_template"};
const QSet<QString> AvailabilityModes{"all", "any", "latest"};
const QSet<QString> EntityCategories{"diagnostic"}; // "config" is for what can be set
const QHash<QString, QSet<QString>> SensorUnits{{"temperature", {"°C", "°F", "K"}},
                                                {"humidity", {"%"}},
                                                {"duration", {"d", "h", "min", "s", "ms"}}};
const QSet<QString> StateClasses{"measurement", "total", "total_increasing"};
const QSet<QString> BinaryClasses{
    "battery", "battery_charging", "carbon_monoxide", "cold", "connectivity", "door",
    "garage_door", "gas", "heat", "light", "lock", "moisture", "motion", "moving",
    "occupancy", "opening", "plug", "power", "presence", "problem", "running", "safety",
    "smoke", "sound", "tamper", "update", "vibration", "window"};

// What Home Assistant would refuse or show wrong in one entity's config,
// given what the broker holds.
QStringList breaches(const Entity &entity, const Retained &retained)
{
    QStringList found;
    const QJsonObject &config = entity.config;
    if (!PlatformKeys.contains(entity.component))
        found << "unknown component " + entity.component;
    if (!Id.match(entity.node).hasMatch() || !Id.match(entity.object).hasMatch())
        found << "node or object id outside [a-zA-Z0-9_-]: " + entity.node + ' ' + entity.object;
    for (const QString &key : config.keys()) {
        if (!EntityKeys.contains(key) && !PlatformKeys.value(entity.component).contains(key))
            found << "unknown key " + key;
    }
    if (!Id.match(config["unique_id"].toString()).hasMatch())
        found << "unique_id " + config["unique_id"].toString();
    const QJsonObject device = config["device"].toObject();
    for (const QString &key : device.keys()) {
        if (!DeviceKeys.contains(key))
            found << "unknown device key " + key;
    }
    if (device["identifiers"].toArray().isEmpty())
        found << "device without identifiers";
    if (device["sw_version"].toString() != QStringLiteral(VESK_VERSION))
        found << "device's sw_version " + device["sw_version"].toString();
    // Home Assistant puts the device's name in front of the entity's.
    const QString name = config["name"].toString();
    if (name.isEmpty() || name.startsWith(device["name"].toString()))
        found << "name " + name;
    QSet<QString> words;
    for (const QString &word : name.toLower().split(u' ', Qt::SkipEmptyParts)) {
        if (words.contains(word))
            found << "name repeats itself: " + name;
        words << word;
    }
    for (const QJsonValue &value : config["availability"].toArray()) {
        const QJsonObject availability = value.toObject();
        for (const QString &key : availability.keys()) {
            if (!AvailabilityKeys.contains(key))
                found << "unknown availability key " + key;
        }
        const QByteArray topic = availability["topic"].toString().toUtf8();
        const QByteArray payload = retained.value(topic);
        if (payload != availability["payload_available"].toString("online").toUtf8() &&
            payload != availability["payload_not_available"].toString("offline").toUtf8())
            found << "availability " + topic + " holds " + payload;
    }
    if (config.contains("availability_mode") &&
        !AvailabilityModes.contains(config["availability_mode"].toString()))
        found << "availability_mode " + config["availability_mode"].toString();
    if (config["availability"].toArray().size() > 1 &&
        config["availability_mode"].toString("latest") == "latest")
        found << "several availability topics, the latest of them deciding";
    if (config.contains("entity_category") &&
        !EntityCategories.contains(config["entity_category"].toString()))
        found << "entity_category " + config["entity_category"].toString();

    const QByteArray stateTopic = config["state_topic"].toString().toUtf8();
    if (!retained.contains(stateTopic))
        found << "nothing on " + stateTopic + ": shown as unknown";
    const QByteArray state = retained.value(stateTopic);
    const QString deviceClass = config["device_class"].toString();
    if (entity.component == "sensor") {
        if (config.contains("device_class") &&
            !SensorUnits.value(deviceClass).contains(config["unit_of_measurement"].toString()))
            found << "device class " + deviceClass + " with unit " +
                         config["unit_of_measurement"].toString();
        if (config.contains("state_class") &&
            !StateClasses.contains(config["state_class"].toString()))
            found << "state_class " + config["state_class"].toString();
        bool number = false;
        state.toDouble(&number);
        if ((config.contains("device_class") || config.contains("state_class")) && !number)
            found << "numeric sensor given " + state;
    } else if (entity.component == "binary_sensor") {
        if (!BinaryClasses.contains(deviceClass))
            found << "binary sensor class " + deviceClass;
        if (binaryState(config, retained).startsWith("unmatched"))
            found << "published " + state + " is neither payload_on nor payload_off";
    }
    return found;
}
} // namespace ha

// A value of each kind in every field, as a cabinet reports them.
void writeEveryField(MqttReadings &readings)
{
    for (int id = 0; id < Count; ++id) {
        switch (info(FieldId(id)).kind) {
        case Kind::Reading:
            readings.readingWritten(FieldId(id), QStringView(info(FieldId(id)).unit) == u"%" ? 60 : 25.5);
            break;
        case Kind::Mark:
            readings.markWritten(FieldId(id), true);
            break;
        case Kind::Text:
            readings.textWritten(FieldId(id), u"00:01:40");
            break;
        }
    }
}

// What one monitor announces on a broker of its own.
QList<Entity> announcedBy(const QString &prefix, const QString &port,
                          const QString &byIdFolder = QStringLiteral("/nonexistent"))
{
    MqttBroker broker;
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url()), "vesk-test", {}, {});
        MqttReadings readings(publisher, prefix, port, byIdFolder);
        readings.announce();
        if (!QTest::qWaitFor([&] { return publisher.isConnected(); }))
            return {};
    }
    return entitiesIn(retainedOn(broker));
}

// Everything by which Home Assistant tells an entity or a device apart.
QSet<QString> idsOf(const QList<Entity> &entities)
{
    QSet<QString> ids;
    for (const Entity &entity : entities) {
        ids << QString::fromUtf8(entity.topic) << entity.config["unique_id"].toString();
        for (const QJsonValue &id : entity.config["device"].toObject()["identifiers"].toArray())
            ids << "device " + id.toString();
    }
    return ids;
}
} // namespace

class tst_MqttReadings : public QObject
{
    Q_OBJECT
private slots:
    void shouldNameTheDeviceAsATopicLevel_data();
    void shouldNameTheDeviceAsATopicLevel();
    void shouldPublishValuesAlarmsAndStatus();
    void shouldPublishNoControlCodeAndOnlyUtf8_data();
    void shouldPublishNoControlCodeAndOnlyUtf8();
    void shouldReadTheHeatersLastRunInSeconds_data();
    void shouldReadTheHeatersLastRunInSeconds();
    void shouldAnnounceEveryFieldToHomeAssistant();
    void shouldFollowHomeAssistantsDiscoveryRules_data();
    void shouldFollowHomeAssistantsDiscoveryRules();
    void shouldKeepEveryMonitorsDeviceApart_data();
    void shouldKeepEveryMonitorsDeviceApart();
    void shouldKeepTheIdsOfTheSystemsNames_data();
    void shouldKeepTheIdsOfTheSystemsNames();
    void shouldKeepTheDeviceWhenTheCableMoves();
    void shouldClearEveryAlarmOfAnEarlierRunAtEveryConnection();
    void shouldKeepAlarmsAvailableWhileReadingsAreNot_data();
    void shouldKeepAlarmsAvailableWhileReadingsAreNot();
};

void tst_MqttReadings::shouldNameTheDeviceAsATopicLevel_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device"); // a pattern: a hash is 8 hexadecimal digits
    // The system's names, as earlier versions published them.
    QTest::newRow("bare") << "ttyACM0" << "ttyACM0";
    QTest::newRow("path") << "/dev/ttyUSB1" << "ttyUSB1";
    QTest::newRow("by-id") << "/dev/serial/by-id/usb-Brenmark_VESK_main_board_0042-if00"
                           << "usb-Brenmark_VESK_main_board_0042-if00";
    QTest::newRow("by-id, not clean") << "/dev/serial/./by-id//usb-VESK-if00" << "usb-VESK-if00";
    QTest::newRow("by-path") << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"
                             << "pci-0000_00_14.0-usb-0_2_1.0";
    QTest::newRow("pseudo-terminal") << "/dev/pts/3" << "3";
    // Outside /dev a name may be another folder's too.
    QTest::newRow("wildcards") << "/tmp/a+b#c d" << "a_b_c_d-[0-9a-f]{8}";
    QTest::newRow("elsewhere") << "/tmp/a/ttyVX" << "ttyVX-[0-9a-f]{8}";
    QTest::newRow("leaving /dev") << "/dev/../tmp/a/ttyVX" << "ttyVX-[0-9a-f]{8}";
}

void tst_MqttReadings::shouldNameTheDeviceAsATopicLevel()
{
    QFETCH(QString, port);
    QFETCH(QString, device);
    const QString name = QString::fromUtf8(MqttReadings::deviceName(port));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(device)).match(name).hasMatch(),
             qPrintable(name));
}

void tst_MqttReadings::shouldPublishValuesAlarmsAndStatus()
{
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port(), "home/#");
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url() + "/home"), "vesk-test",
                                {"home/ttyACM0/status", "offline"}, {});
        MqttReadings readings(publisher, "home", "/dev/ttyACM0");
        readings.deviceConnected(true);
        readings.readingWritten(levelField(LevelQuantity::Temperature, 1), 23.5);
        readings.readingWritten(levelField(LevelQuantity::Humidity, 2), 61);
        readings.markWritten(levelField(LevelQuantity::Fan, 3), true);
        readings.markWritten(Harvesting, false);
        readings.textWritten(levelField(LevelQuantity::HeaterLastRun, 1), u"00:12:05 \"x\",y");
        readings.textWritten(levelField(LevelQuantity::HeaterLastRun, 2), u"01:02:05");
        readings.alarm("LblTemp1", true);
        readings.alarm("DeviceSilent", false);
        QTRY_VERIFY(publisher.isConnected());
        QTRY_COMPARE(publisher.counts().acknowledged, 11);
        readings.end();
        QTRY_COMPARE(publisher.counts().acknowledged, 13);
    }
    QCOMPARE(subscriber.last("home/ttyACM0/LblTemp1"), QByteArray("23.5"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblHumidity2"), QByteArray("61"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblFan3"), QByteArray("ON"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblHarvesting"), QByteArray("OFF"));
    // The device's text as it came: no CSV quoting in a payload.
    QCOMPARE(subscriber.last("home/ttyACM0/LblBackHeatTime1"), QByteArray("00:12:05 \"x\",y"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblBackHeatTime1/seconds"), QByteArray("None"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblBackHeatTime2"), QByteArray("01:02:05"));
    QCOMPARE(subscriber.last("home/ttyACM0/LblBackHeatTime2/seconds"), QByteArray("3725"));
    QCOMPARE(subscriber.last("home/ttyACM0/alarm/LblTemp1"), QByteArray("raised"));
    QCOMPARE(subscriber.last("home/ttyACM0/alarm/DeviceSilent"), QByteArray("cleared"));
    QList<QByteArray> connection;
    for (const MqttSubscriber::Message &message : subscriber.messages()) {
        if (message.topic == "home/ttyACM0/connection")
            connection << message.payload;
    }
    QCOMPARE(connection, (QList<QByteArray>{"connected", "disconnected"}));
    QCOMPARE(subscriber.last("home/ttyACM0/status"), QByteArray("offline"));
}

void tst_MqttReadings::shouldPublishNoControlCodeAndOnlyUtf8_data()
{
    QTest::addColumn<QString>("text"); // as the device sent it: one character per byte
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("NUL") << QString::fromLatin1("00:01\0:40", 9) << QByteArray("00:01\\x00:40");
    QTest::newRow("ESC title") << QString::fromLatin1("\x1b]0;owned\x07\x1b[2J")
                               << QByteArray("\\x1b]0;owned\\x07\\x1b[2J");
    QTest::newRow("line ends, tab, DEL") << QString::fromLatin1("a\r\nb\tc\x7f")
                                         << QByteArray("a\\r\\nb\\tc\\x7f");
    QTest::newRow("C1 codes") << QString::fromLatin1("\x80\x85\x9b""31m\x9f")
                              << QByteArray("\\x80\\x85\\x9b""31m\\x9f");
    // Bytes 160 to 255 are characters (U+00A0 to U+00FF): UTF-8, never the raw byte.
    QTest::newRow("bytes 0xA0 to 0xFF") << QString::fromLatin1("\xa0\xb0\xe9\xff")
                                        << QByteArray("\xc2\xa0\xc2\xb0\xc3\xa9\xc3\xbf");
    QTest::newRow("invalid UTF-8 as bytes") << QString::fromLatin1("\xc3\x28\xed\xa0\x80")
                                            << QByteArray("\xc3\x83(\xc3\xad\xc2\xa0\\x80");
    // Not from a device (one character per byte), but a text can hold one.
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + QStringLiteral("x") << QByteArray();
}

// Whatever the device sends, every payload on the broker is valid UTF-8 and
// holds no control code (C0, DEL or C1): shown as the window and journal show them.
void tst_MqttReadings::shouldPublishNoControlCodeAndOnlyUtf8()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, payload);
    MqttBroker broker;
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url()), "vesk-test", {}, {});
        MqttReadings readings(publisher, "vesk", "/dev/ttyACM0");
        readings.announce();
        readings.deviceConnected(true);
        readings.textWritten(levelField(LevelQuantity::HeaterLastRun, 1), text);
        readings.alarm("LblTemp1", true);
        QTRY_VERIFY(publisher.isConnected()); // its end sends what waits
    }
    const Retained retained = retainedOn(broker);
    QVERIFY(retained.size() > 50); // the discovery configs too
    const QByteArray published = retained.value("vesk/ttyACM0/LblBackHeatTime1");
    QVERIFY(!published.isEmpty());
    if (!payload.isEmpty())
        QCOMPARE(published, payload);
    for (auto it = retained.cbegin(); it != retained.cend(); ++it) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(it.value());
        QVERIFY2(!utf8.hasError(), it.key() + ": " + it.value().toHex());
        for (const QChar c : decoded)
            QVERIFY2(c >= u'\x20' && (c < u'\x7f' || c > u'\x9f'),
                     it.key() + ": " + it.value().toHex());
    }
}

void tst_MqttReadings::shouldReadTheHeatersLastRunInSeconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds"); // -1: none
    QTest::newRow("as the device sends it") << "00:01:40" << qint64(100);
    QTest::newRow("hours") << "12:30:05" << qint64(12 * 3600 + 30 * 60 + 5);
    QTest::newRow("spaces around") << " 99:59:59 " << qint64(99 * 3600 + 59 * 60 + 59);
    QTest::newRow("beyond two digits of hours") << "123:00:01" << qint64(123 * 3600 + 1);
    QTest::newRow("minutes and seconds only") << "12:30" << qint64(-1);
    QTest::newRow("words after it") << "12:30:00 ago" << qint64(-1);
    QTest::newRow("61 minutes") << "00:61:00" << qint64(-1);
    QTest::newRow("negative") << "-00:01:00" << qint64(-1);
    QTest::newRow("none known") << "-" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void tst_MqttReadings::shouldReadTheHeatersLastRunInSeconds()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    QCOMPARE(heaterRunSeconds(text).value_or(-1), seconds);
}

void tst_MqttReadings::shouldAnnounceEveryFieldToHomeAssistant()
{
    MqttBroker broker;
    int banded = 0;
    for (int id = 0; id < Count; ++id)
        banded += info(FieldId(id)).band != nullptr;
    // Every field, its alarms, silent and lost, the connection.
    const int expected = Count + banded + 2 + 1;
    const QByteArray earlierTopic = "homeassistant/sensor/vesk_ttyACM0/LblTemp3/config";
    {
        MqttPublisher earlier(MqttTarget::parse(broker.url()), "vesk-earlier", {}, {});
        earlier.publish(earlierTopic, R"({"name":"LEVEL3 Temperature"})");
        QTRY_COMPARE(earlier.counts().acknowledged, 1);
    }
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url()), "vesk-test", {}, {});
        MqttReadings readings(publisher, "vesk", "ttyACM0");
        readings.announce();
        QTRY_VERIFY(publisher.isConnected());
    }
    const Retained retained = retainedOn(broker);
    // An earlier version's config would leave a device beside this one.
    QVERIFY(!retained.contains(earlierTopic));
    const QList<Entity> entities = entitiesIn(retained);
    QCOMPARE(entities.size(), expected);
    for (const Entity &entity : entities) {
        const QJsonObject &config = entity.config;
        QCOMPARE(config["availability"][0]["topic"].toString(), "vesk/ttyACM0/status");
        QCOMPARE(config["availability"][0]["payload_available"].toString(), "online");
        QCOMPARE(config["availability"][0]["payload_not_available"].toString(), "offline");
        const QJsonObject device = config["device"].toObject();
        QCOMPARE(device["identifiers"].toArray(), QJsonArray{entity.node});
        QCOMPARE(device["name"].toString(), "VESK ttyACM0");
        QCOMPARE(device["manufacturer"].toString(), "Brenmark");
        QCOMPARE(config["unique_id"].toString(), entity.node + '_' + entity.object);
    }
    QCOMPARE(retained.value("vesk/ttyACM0/status"), "online");

    const Entity *temp = entityWith(entities, "state_topic", "vesk/ttyACM0/LblTemp3");
    QVERIFY(temp);
    QCOMPARE(temp->component, "sensor");
    QCOMPARE(temp->config["device_class"].toString(), "temperature");
    QCOMPARE(temp->config["unit_of_measurement"].toString(), "°C");
    QCOMPARE(temp->config["state_class"].toString(), "measurement");
    QCOMPARE(temp->config["name"].toString(), "LEVEL3 temperature");
    QCOMPARE(temp->config["availability"][1]["topic"].toString(), "vesk/ttyACM0/connection");
    QCOMPARE(temp->config["availability"][1]["payload_available"].toString(), "connected");
    QCOMPARE(temp->config["availability_mode"].toString(), "all");
    const Entity *humidity = entityWith(entities, "state_topic", "vesk/ttyACM0/LblHumidity5");
    QVERIFY(humidity);
    QCOMPARE(humidity->config["device_class"].toString(), "humidity");
    QCOMPARE(humidity->config["unit_of_measurement"].toString(), "%");
    const Entity *fan = entityWith(entities, "state_topic", "vesk/ttyACM0/LblFan2");
    QVERIFY(fan);
    QCOMPARE(fan->component, "binary_sensor");
    QCOMPARE(fan->config["payload_on"].toString(), "ON");
    QCOMPARE(fan->config["payload_off"].toString(), "OFF");
    const Entity *lastRun =
        entityWith(entities, "state_topic", "vesk/ttyACM0/LblBackHeatTime4/seconds");
    QVERIFY(lastRun);
    QCOMPARE(lastRun->config["device_class"].toString(), "duration");
    QCOMPARE(lastRun->config["unit_of_measurement"].toString(), "s");
    QCOMPARE(lastRun->config["name"].toString(), "LEVEL4 heater last run");
    const Entity *alarm = entityWith(entities, "state_topic", "vesk/ttyACM0/alarm/LblTemp1");
    QVERIFY(alarm);
    QCOMPARE(alarm->config["device_class"].toString(), "problem");
    QCOMPARE(alarm->config["payload_on"].toString(), "raised");
    QCOMPARE(alarm->config["payload_off"].toString(), "cleared");
    QCOMPARE(alarm->config["name"].toString(), "LEVEL1 temperature alarm");
    QVERIFY(!alarm->config.contains("entity_category"));
    const Entity *lost = entityWith(entities, "state_topic", "vesk/ttyACM0/alarm/DeviceLost");
    QVERIFY(lost);
    QCOMPARE(lost->config["entity_category"].toString(), "diagnostic");
    QCOMPARE(lost->config["availability"].toArray().size(), 1); // the monitor's, not the device's
    const Entity *connection = entityWith(entities, "state_topic", "vesk/ttyACM0/connection");
    QVERIFY(connection);
    QCOMPARE(connection->config["device_class"].toString(), "connectivity");
    QCOMPARE(connection->config["entity_category"].toString(), "diagnostic");
    QCOMPARE(entityWith(entities, "state_topic", "vesk/ttyACM0/LblHarvesting")->config["name"],
             "Harvesting");
    QCOMPARE(entityWith(entities, "state_topic", "vesk/ttyACM0/LblMainTemp")->config["name"],
             "Main board temperature");
    QCOMPARE(entityWith(entities, "state_topic", "vesk/ttyACM0/LblEvmTemp")->config["name"],
             "EVM temperature");
}

void tst_MqttReadings::shouldFollowHomeAssistantsDiscoveryRules_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("port");
    QTest::newRow("port") << "vesk" << "/dev/ttyACM0";
    QTest::newRow("by-id name with dots")
        << "vesk" << "/dev/serial/by-id/usb-Maker__www.maker.cc__VESK_main_board_0042-if00";
    QTest::newRow("prefix of several levels") << "home/cabinets" << "/dev/ttyUSB1";
    QTest::newRow("letters beyond ASCII") << "kühlraum" << "/tmp/Schrank Ä";
}

// Every config as Home Assistant checks it, against what the broker holds
// once a cabinet has reported every field: none dropped, none unknown.
void tst_MqttReadings::shouldFollowHomeAssistantsDiscoveryRules()
{
    QFETCH(QString, prefix);
    QFETCH(QString, port);
    MqttBroker broker;
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url()), "vesk-test", {}, {});
        MqttReadings readings(publisher, prefix, port);
        readings.announce();
        readings.deviceConnected(true);
        writeEveryField(readings);
        readings.alarm("LblTemp1", true);
        QTRY_VERIFY(publisher.isConnected());
    }
    const Retained retained = retainedOn(broker);
    const QList<Entity> entities = entitiesIn(retained);
    QVERIFY(entities.size() > Count);
    QStringList breaches;
    QSet<QString> uniqueIds;
    for (const Entity &entity : entities) {
        for (const QString &breach : ha::breaches(entity, retained))
            breaches << QString::fromUtf8(entity.topic) + ": " + breach;
        uniqueIds << entity.config["unique_id"].toString();
        if (entity.config["device"] != entities.first().config["device"])
            breaches << QString::fromUtf8(entity.topic) + ": another device";
    }
    QVERIFY2(breaches.isEmpty(), qPrintable(breaches.join(u'\n')));
    QCOMPARE(uniqueIds.size(), entities.size());
}

void tst_MqttReadings::shouldKeepEveryMonitorsDeviceApart_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("otherPrefix");
    QTest::addColumn<QString>("otherPort");
    QTest::addColumn<bool>("same");
    QTest::newRow("two prefixes, one port") << "vesk" << "/dev/ttyACM0" << "lab" << "/dev/ttyACM0" << false;
    QTest::newRow("prefixes apart by a separator")
        << "home/cab" << "ttyACM0" << "home_cab" << "ttyACM0" << false;
    QTest::newRow("ports apart by a dot") << "vesk" << "cab.1" << "vesk" << "cab_1" << false;
    QTest::newRow("two ports") << "vesk" << "/dev/ttyACM0" << "vesk" << "/dev/ttyACM1" << false;
    QTest::newRow("one port named two ways") << "vesk" << "/dev/ttyACM0" << "vesk" << "ttyACM0" << true;
    QTest::newRow("one name in two folders")
        << "vesk" << "/tmp/a/ttyVX" << "vesk" << "/tmp/b/ttyVX" << false;
    QTest::newRow("one name in /dev and elsewhere")
        << "vesk" << "/dev/ttyACM0" << "vesk" << "/tmp/a/ttyACM0" << false;
    QTest::newRow("one path written two ways")
        << "vesk" << "/tmp/a/ttyVX" << "vesk" << "/tmp/a/../a//ttyVX" << true;
}

// Two monitors on one broker never take each other's device or entities.
void tst_MqttReadings::shouldKeepEveryMonitorsDeviceApart()
{
    QFETCH(QString, prefix);
    QFETCH(QString, port);
    QFETCH(QString, otherPrefix);
    QFETCH(QString, otherPort);
    QFETCH(bool, same);
    const QList<Entity> entities = announcedBy(prefix, port);
    const QList<Entity> others = announcedBy(otherPrefix, otherPort);
    // What it is known by, and the topics it publishes to.
    const auto topicsOf = [](const QList<Entity> &announced) {
        QSet<QString> topics;
        for (const Entity &entity : announced)
            topics << entity.config["state_topic"].toString();
        return topics;
    };
    for (const auto &[mine, theirs] :
         {std::pair(idsOf(entities), idsOf(others)), std::pair(topicsOf(entities), topicsOf(others))}) {
        QVERIFY(mine.size() > Count);
        if (same)
            QCOMPARE(theirs, mine);
        else
            QVERIFY2(!theirs.intersects(mine),
                     qPrintable(QStringList(QSet(theirs).intersect(mine).values()).join(u' ')));
    }
}

// Where the port's name is the system's, the device keeps the id earlier
// versions gave it: Home Assistant's entities stay the same.
void tst_MqttReadings::shouldKeepTheIdsOfTheSystemsNames_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("byId"); // a link to the port there, by this name
    QTest::addColumn<QString>("node");
    QTest::newRow("device") << "/dev/ttyACM0" << "" << "vesk_ttyACM0_d2232afb";
    QTest::newRow("bare name") << "ttyACM0" << "" << "vesk_ttyACM0_d2232afb";
    QTest::newRow("by-id link") << "by-id/usb-Brenmark_VESK_main_board_0042-if00" << ""
                                << "vesk_usb-Brenmark_VESK_main_board_0042-if00_947f2725";
    QTest::newRow("device with a by-id link")
        << "ttyACM7" << "usb-Brenmark_VESK_main_board_0042-if00"
        << "vesk_usb-Brenmark_VESK_main_board_0042-if00_947f2725";
}

void tst_MqttReadings::shouldKeepTheIdsOfTheSystemsNames()
{
    QFETCH(QString, port);
    QFETCH(QString, byId);
    QFETCH(QString, node);
    QTemporaryDir dev;
    QVERIFY(QDir(dev.path()).mkdir("by-id"));
    QString path = port;
    if (port.startsWith("by-id/"))
        path = dev.filePath(port);
    if (!byId.isEmpty()) { // a device of the test's own, as /dev has none
        QFile device(dev.filePath(port));
        QVERIFY(device.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(device.fileName(), dev.filePath("by-id/" + byId)));
        path = dev.filePath(port);
    }
    const QList<Entity> entities = announcedBy("vesk", path, dev.filePath("by-id"));
    QVERIFY(entities.size() > Count);
    for (const Entity &entity : entities)
        QCOMPARE(entity.node, node);
}

// A port with a /dev/serial/by-id/ link is known by the link: the cabinet
// keeps its device in Home Assistant when its cable moves to another port.
void tst_MqttReadings::shouldKeepTheDeviceWhenTheCableMoves()
{
    QTemporaryDir dev;
    QVERIFY(QDir(dev.path()).mkdir("by-id"));
    for (const char *port : {"ttyACM0", "ttyACM1"}) {
        QFile node(dev.filePath(port));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    const QString byId = dev.filePath("by-id");
    const QString link = byId + "/usb-Maker__www.maker.cc__VESK_main_board_0042-if00";
    QVERIFY(QFile::link("../ttyACM0", link));
    const QSet<QString> ids = idsOf(announcedBy("vesk", dev.filePath("ttyACM0"), byId));
    QVERIFY(ids.size() > Count);
    QCOMPARE(idsOf(announcedBy("vesk", link, byId)), ids);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link("../ttyACM1", link));
    QCOMPARE(idsOf(announcedBy("vesk", dev.filePath("ttyACM1"), byId)), ids);
    // A port no link names is a device of its own.
    QVERIFY(!idsOf(announcedBy("vesk", dev.filePath("ttyACM0"), byId)).intersects(ids));
}

// A recorder that raised every alarm it could is restarted on a cabinet
// that is well: every alarm topic Home Assistant follows reads cleared, and
// again after the broker lost everything, an alarm of this run raised.
void tst_MqttReadings::shouldClearEveryAlarmOfAnEarlierRunAtEveryConnection()
{
    MqttBroker broker;
    const MqttTarget target = MqttTarget::parse(broker.url());
    {
        MqttPublisher earlier(target, "vesk-earlier", {}, {});
        MqttReadings readings(earlier, "vesk", "/dev/ttyACM0");
        readings.announce();
        for (int rule = 0; rule < AlarmRules::Count; ++rule)
            readings.alarm(alarmtext::name(rule), true);
        QTRY_VERIFY(earlier.isConnected());
    }
    QList<QByteArray> alarmTopics;
    for (const Entity &entity : entitiesIn(retainedOn(broker))) {
        const QByteArray topic = entity.config["state_topic"].toString().toUtf8();
        if (topic.startsWith("vesk/ttyACM0/alarm/"))
            alarmTopics << topic;
    }
    QVERIFY(alarmTopics.size() >= 14);
    const Retained before = retainedOn(broker);
    for (const QByteArray &topic : alarmTopics)
        QCOMPARE(before.value(topic), "raised");

    MqttPublisher publisher(target, "vesk-test", {}, {});
    MqttReadings readings(publisher, "vesk", "/dev/ttyACM0");
    readings.announce();
    readings.deviceConnected(true);
    writeEveryField(readings); // inside every band
    MqttSubscriber watcher(broker.port(), "vesk/ttyACM0/alarm/#");
    for (const QByteArray &topic : alarmTopics)
        QTRY_COMPARE(watcher.last(topic), "cleared");

    readings.alarm("LblHumidity2", true);
    broker.stop(); // and every retained message with it
    QTRY_VERIFY(!publisher.isConnected());
    QVERIFY(broker.start());
    QTRY_VERIFY_WITH_TIMEOUT(publisher.isConnected(), 15000);
    MqttSubscriber after(broker.port(), "vesk/ttyACM0/alarm/#");
    for (const QByteArray &topic : alarmTopics)
        QTRY_COMPARE(after.last(topic),
                     topic.endsWith("/LblHumidity2") ? QByteArray("raised") : QByteArray("cleared"));
}

void tst_MqttReadings::shouldKeepAlarmsAvailableWhileReadingsAreNot_data()
{
    QTest::addColumn<bool>("connected");      // the port open, the device there
    QTest::addColumn<QStringList>("alarms");  // raised (a ~ in front: then cleared)
    QTest::addColumn<QString>("shownAlarm");  // whose entity must be available and on
    QTest::addColumn<bool>("readingsAvailable");
    QTest::newRow("reporting") << true << QStringList{} << "" << true;
    QTest::newRow("lost") << false << QStringList{"DeviceLost"} << "DeviceLost" << false;
    QTest::newRow("silent") << true << QStringList{"DeviceSilent"} << "DeviceSilent" << false;
    QTest::newRow("reporting again")
        << true << QStringList{"DeviceSilent", "~DeviceSilent"} << "" << true;
    QTest::newRow("back after a loss")
        << true << QStringList{"DeviceLost", "~DeviceLost"} << "" << true;
}

// The device's state apart from the monitor's: Home Assistant shows a lost
// or silent device's alarm on and its readings unavailable, not as current.
void tst_MqttReadings::shouldKeepAlarmsAvailableWhileReadingsAreNot()
{
    QFETCH(bool, connected);
    QFETCH(QStringList, alarms);
    QFETCH(QString, shownAlarm);
    QFETCH(bool, readingsAvailable);
    MqttBroker broker;
    {
        MqttPublisher publisher(MqttTarget::parse(broker.url()), "vesk-test",
                                {"vesk/ttyACM0/status", "offline"}, {});
        MqttReadings readings(publisher, "vesk", "/dev/ttyACM0");
        readings.announce();
        readings.deviceConnected(true);
        writeEveryField(readings);
        readings.deviceConnected(connected);
        for (const QString &alarm : alarms)
            readings.alarm(QString(alarm).remove(u'~'), !alarm.startsWith(u'~'));
        QTRY_VERIFY(publisher.isConnected());
    }
    const Retained retained = retainedOn(broker);
    const QList<Entity> entities = entitiesIn(retained);
    for (const char *name : {"DeviceLost", "DeviceSilent", "LblTemp1"}) {
        const Entity *alarm =
            entityWith(entities, "state_topic", QStringLiteral("vesk/ttyACM0/alarm/") + name);
        QVERIFY(alarm);
        QVERIFY2(isAvailable(alarm->config, retained), name);
        QCOMPARE(binaryState(alarm->config, retained), name == shownAlarm ? "on" : "off");
    }
    for (const FieldId field : {levelField(LevelQuantity::Temperature, 1), FieldId(Harvesting)}) {
        const Entity *reading = entityWith(
            entities, "state_topic", "vesk/ttyACM0/" + QString::fromUtf16(info(field).name));
        QVERIFY(reading);
        QCOMPARE(isAvailable(reading->config, retained), readingsAvailable);
    }
    const Entity *connection = entityWith(entities, "device_class", "connectivity");
    QVERIFY(connection);
    QVERIFY(isAvailable(connection->config, retained));
    QCOMPARE(binaryState(connection->config, retained), readingsAvailable ? "on" : "off");
}

QTEST_GUILESS_MAIN(tst_MqttReadings)
#include "tst_MqttReadings.moc"

#include "MonitoringSession.h"

#include "AlarmCommandSink.h"
#include "AlarmSpansSink.h"
#include "Exception.h"
#include "HistoryStoreSink.h"
#include "MqttReadingsSink.h"
#include "ReadingLogSink.h"
#include "TComPort.h"

#include <QFileInfo>
#include <QLocale>

namespace
{
// None until the face sets them: a session of a test or a benchmark raises
// nothing it was not asked to.
AlarmRules noAlarms()
{
    AlarmRules none;
    none.silentOn = none.lostOn = false;
    for (auto &band : none.bands)
        band.on = false;
    return none;
}
} // namespace

MonitoringSession::MonitoringSession(const Face &face, QObject *parent)
    : MonitoringSession(face, createPlatformSerialBackend(), parent)
{
}

MonitoringSession::MonitoringSession(const Face &face, std::unique_ptr<SerialBackend> backend,
                                     QObject *parent)
    : QObject(parent), m_port(new TComPort(this, std::move(backend))),
      m_history(face.historyBudget)
{
    m_port->setBaudRate(Com::br115200);
    connect(m_port, &TComPort::OnAfterOpen, this, [this] { portOpened(); });
    connect(m_port, &TComPort::OnAfterClose, this, [this] { portClosed(); });
    connect(m_port, &TComPort::OnRxChar, this, [this](QObject *, int count) { received(count); });
    connect(m_port, &TComPort::OnConnectionLost, this,
            [this](QObject *, const QString &reason) { portLost(reason); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MonitoringSession::tryOpen);
    m_storeRetry.setSingleShot(true);
    m_storeRetry.setInterval(StoreRetryMs);
    connect(&m_storeRetry, &QTimer::timeout, this, &MonitoringSession::retryStore);
    m_silenceCheck.setInterval(1000);
    connect(&m_silenceCheck, &QTimer::timeout, this, &MonitoringSession::checkSilence);

    const NumberFormat format = NumberFormat::fromLocale(QLocale());
    if (face.boardMayWait) {
        m_recordedBoard = std::make_unique<MemoryStatusBoard>();
        m_receive = std::make_unique<ReceivePath>(m_recordedLine, m_recordedLevel, face.console,
                                                  *m_recordedBoard, m_silentErrors, format);
        m_boardPath = std::make_unique<ReceivePath>(face.serialLine, face.lastLevel, face.console,
                                                    face.board, face.parseErrors, format);
        m_boardPath->setEchoing(false); // the console has every line from recording
        m_boardFeed = new BoardFeed(*m_boardPath, this);
        connect(m_boardFeed, &BoardFeed::fed, this, &MonitoringSession::delivered);
    } else {
        m_receive = std::make_unique<ReceivePath>(face.serialLine, face.lastLevel, face.console,
                                                  face.board, face.parseErrors, format);
    }
    m_alarms = std::make_unique<AlarmEngine>(noAlarms());
    connect(m_alarms.get(), &AlarmEngine::raised, this, &MonitoringSession::changeAlarm);
    connect(m_alarms.get(), &AlarmEngine::cleared, this, &MonitoringSession::changeAlarm);
    m_readings.add(&m_history);
    m_readings.add(m_alarms.get());
    m_receive->setReadingListener(&m_readings);

    // The outputs, in the order each hears an event.
    m_sinks.add(std::make_unique<AlarmSpansSink>(m_history.alarms()));
    m_sinks.add(std::make_unique<HistoryStoreSink>(m_store));
    m_sinks.add(std::make_unique<ReadingLogSink>(m_readingLog));
    m_sinks.add(std::make_unique<MqttReadingsSink>(m_mqttReadings));
    m_sinks.add(std::make_unique<AlarmCommandSink>(m_alarmCommand));
    m_history.setChangeListener(&m_sinks);
    m_history.setSink(&m_sinks);
}

MonitoringSession::~MonitoringSession()
{
    m_retry.stop();
    endAlarms();
    // The component closes an open port as it goes; its events must not
    // reach a session that is already half destroyed.
    m_port->disconnect(this);
    m_port->Release();
    m_receive->setReadingListener(nullptr);
    m_receive->setLineLog(nullptr);
    m_history.interrupt();
    m_history.setChangeListener(nullptr);
    m_history.setSink(nullptr);
    stopMqtt();
    m_store.reset(); // commits the last second
    m_readingLog.reset();
    m_lineLog.reset();
}

bool MonitoringSession::isReceiving() const
{
    return m_port->Connected();
}

void MonitoringSession::open()
{
    restoreHistory(); // the earlier runs come before anything new
    m_retry.stop();
    m_port->Open();
}

void MonitoringSession::openOrWait(int retryMs)
{
    m_retryMs = retryMs;
    restoreHistory();
    tryOpen();
}

void MonitoringSession::tryOpen()
{
    try {
        m_port->Open();
        m_lastRefusal.clear();
    } catch (const Exception &error) {
        if (error.message() != m_lastRefusal)
            emit told(error.message(), Topic::Port);
        m_lastRefusal = error.message();
        m_retry.start(m_retryMs);
    }
}

void MonitoringSession::close()
{
    m_retry.stop();
    m_port->Close();
}

void MonitoringSession::release()
{
    m_retry.stop();
    m_port->Release();
}

void MonitoringSession::portOpened()
{
    if (!m_storeFolder.isEmpty())
        useStoreFor(m_port->port()); // another device: its own store
    m_alarms->started();
    m_sinceDelivery.start();
    m_silent = false;
    m_silenceCheck.start();
    useMqttFor(m_port->port()); // another device publishes as itself
    if (m_mqttReadings)
        m_mqttReadings->deviceConnected(true);
    emit opened();
}

void MonitoringSession::portClosed()
{
    if (m_boardFeed)
        m_boardFeed->flush(); // what arrived before Stop is on the board when it returns
    m_history.interrupt(); // what was shown last held until now, not through the pause
    m_silenceCheck.stop();
    m_alarms->stopped();
    if (m_mqttReadings)
        m_mqttReadings->deviceConnected(false);
    emit closed();
}

void MonitoringSession::portLost(const QString &reason)
{
    m_receive->breakPendingLine();
    if (m_boardFeed)
        m_boardFeed->breakLine();
    m_history.interrupt();
    if (m_mqttReadings)
        m_mqttReadings->deviceConnected(false);
    emit lost(reason); // said before the alarm it raises
    m_alarms->lost();
}

void MonitoringSession::received(int count)
{
    m_sinceDelivery.start();
    m_silent = false;
    QString text;
    m_port->ReadStr(text, count);
    m_receive->receive(text);
    if (m_boardFeed)
        m_boardFeed->append(text);
    if (m_mqttReadings)
        m_mqttReadings->deviceConnected(true); // a device that was lost is back
    emit delivered();
}

// A device that says nothing for a while may have stopped measuring: what
// it showed last is not drawn on through the silence (a gap in the trends
// and the store, as after a Stop), and goes on at its next report.
void MonitoringSession::checkSilence()
{
    if (m_silent || !m_port->Connected() || m_sinceDelivery.elapsed() < m_silenceMs)
        return;
    m_silent = true;
    m_history.interrupt();
}

void MonitoringSession::setSilenceMs(int ms)
{
    m_silenceMs = ms;
    m_silenceCheck.setInterval(std::min(1000, ms / 2));
}

std::function<void(const QString &)> MonitoringSession::tellLater(Topic topic)
{
    return [this, topic](const QString &message) {
        QMetaObject::invokeMethod(
            this, [this, message, topic] { emit told(message, topic); }, Qt::QueuedConnection);
    };
}

void MonitoringSession::openLineLog(const QString &path)
{
    m_receive->setLineLog(nullptr);
    m_lineLog.reset();
    try {
        m_lineLog = std::make_unique<LineLog>(path, tellLater(Topic::Files));
    } catch (const Exception &error) {
        tellLater(Topic::Files)(error.message()); // monitoring goes on without it
    }
    m_receive->setLineLog(m_lineLog.get());
}

void MonitoringSession::openReadingLog(const QString &path)
{
    m_readingLog.reset();
    try {
        m_readingLog = std::make_unique<ReadingLog>(path, tellLater(Topic::Files));
    } catch (const Exception &error) {
        tellLater(Topic::Files)(error.message());
    }
}

void MonitoringSession::openHistoryStore(const QString &folder, int keepDays)
{
    m_storeFolder = folder;
    m_keepDays = keepDays;
    // A device that was stored before shows its earlier runs at once; a
    // store is made only once its port has opened, so a port that never
    // does (a first start without the cabinet) leaves no device behind.
    if (QFileInfo::exists(HistoryStore::fileFor(folder, m_port->port())))
        useStoreFor(m_port->port());
    m_restorePending = m_store != nullptr;
}

bool MonitoringSession::restoreHistory()
{
    if (!std::exchange(m_restorePending, false) || !m_store)
        return false;
    m_store->restoreInto(m_history);
    return true;
}

std::unique_ptr<HistoryStore> MonitoringSession::openStore(const QString &path)
{
    HistoryStore::Options options;
    options.keepDays = m_keepDays;
    options.restore = false; // only the first device's runs: times stay in order
    return std::make_unique<HistoryStore>(path, m_history, tellLater(Topic::Files), options);
}

void MonitoringSession::useStoreFor(const QString &port)
{
    const QString path = HistoryStore::fileFor(m_storeFolder, port);
    if ((m_store && m_store->path() == path) || (!m_store && path == m_refusedStore))
        return; // a store that could not be opened is told once, not at every opening
    m_storeRetry.stop();
    m_waitingStore.clear();
    m_store.reset();
    try {
        m_store = openStore(path);
    } catch (const HistoryStore::Busy &busy) {
        // Another monitor may let it go (a window stopped, a recorder ended):
        // it is taken then, with what was recorded meanwhile.
        tellLater(Topic::Files)(busy.message() +
                                QStringLiteral("\nIt is taken as soon as it is free, with what "
                                               "was recorded meanwhile."));
        m_waitingStore = path;
        m_storeRetry.start();
    } catch (const Exception &error) {
        tellLater(Topic::Files)(error.message()); // the history stays in memory
    }
    m_refusedStore = m_store ? QString() : path;
}

void MonitoringSession::retryStore()
{
    if (m_store || m_waitingStore.isEmpty())
        return;
    try {
        m_store = openStore(m_waitingStore);
    } catch (const HistoryStore::Busy &) {
        m_storeRetry.start();
        return;
    } catch (const Exception &error) {
        tellLater(Topic::Files)(error.message());
        m_waitingStore.clear();
        return;
    }
    m_history.replayInto(*m_store);
    m_refusedStore.clear();
    tellLater(Topic::Files)(QStringLiteral("The history store %1 is free again: what was recorded "
                                           "meanwhile is written to it.")
                                .arg(std::exchange(m_waitingStore, QString())));
}

void MonitoringSession::setHistoryRecording(bool on)
{
    if (on)
        m_readings.add(&m_history);
    else
        m_readings.remove(&m_history);
}

void MonitoringSession::setAlarmRules(const AlarmRules &rules)
{
    m_alarms->setRules(rules);
}

void MonitoringSession::setAlarmCommand(const QString &command)
{
    m_alarmCommand.reset();
    if (!command.isEmpty())
        m_alarmCommand = std::make_unique<AlarmCommand>(
            command, [this](const QString &text) { emit told(text, Topic::Alarms); });
}

void MonitoringSession::endAlarms()
{
    m_alarms->disconnect(this);
}

void MonitoringSession::changeAlarm(const AlarmEvent &event)
{
    m_sinks.alarmChanged(event, m_alarms->tracker().rules());
    emit alarmChanged(event);
}

void MonitoringSession::publishTo(const MqttTarget &target)
{
    stopMqtt();
    m_mqttTarget = target;
    useMqttFor(m_port->port());
}

void MonitoringSession::useMqttFor(const QString &port)
{
    if (!m_mqttTarget)
        return;
    const QByteArray device = MqttReadings::deviceName(port);
    if (m_mqttReadings && m_mqttReadings->device() == device)
        return;
    stopMqtt();
    m_mqtt = MqttReadings::publisherFor(*m_mqttTarget, port, tellLater(Topic::Broker));
    m_mqttReadings = std::make_unique<MqttReadings>(*m_mqtt, m_mqttTarget->prefix, port);
    // Alarms still raised in this run stay raised; every other one reads cleared.
    std::bitset<AlarmRules::Count> raised;
    for (int rule = 0; rule < AlarmRules::Count; ++rule)
        raised[std::size_t(rule)] = m_alarms->tracker().isRaised(rule);
    m_mqttReadings->announce(raised);
    m_mqttReadings->deviceConnected(m_port->Connected());
}

void MonitoringSession::stopMqtt()
{
    if (!m_mqttReadings)
        return;
    m_mqttReadings->end(); // a clean end leaves no will behind
    m_mqttReadings.reset();
    m_mqtt.reset(); // sends what waits, for up to a second
}

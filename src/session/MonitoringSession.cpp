#include "MonitoringSession.h"

#include "AlarmOutlets.h"
#include "AlarmText.h"
#include "DisplayText.h"
#include "Exception.h"
#include "TComPort.h"

#include <QCoreApplication>
#include <QLocale>

MonitoringSession::MonitoringSession(const Options &options, Tell tell, QObject *parent)
    : QObject(parent), m_options(options), m_tell(std::move(tell)), m_port(new TComPort(this))
{
    m_port->setPort(options.port);
    m_port->setBaudRate(Com::br115200);
    connect(m_port, &TComPort::OnAfterOpen, this, [this] { opened(); });
    connect(m_port, &TComPort::OnAfterClose, this, [this] { closed(); });
    connect(m_port, &TComPort::OnRxChar, this, [this](QObject *, int count) { received(count); });
    connect(m_port, &TComPort::OnConnectionLost, this,
            [this](QObject *, const QString &reason) { lost(reason); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MonitoringSession::tryOpen);

    m_receive = std::make_unique<ReceivePath>(m_serialLine, m_lastLevel, m_console, m_board,
                                              static_cast<ParseErrorSink &>(*this),
                                              NumberFormat::fromLocale(QLocale()));
    m_receive->setEchoing(false);
    const auto tellFromAnyThread = [this](const QString &message) { tellLater(message); };
    try {
        if (options.historyStore) {
            HistoryStore::Options storeOptions;
            storeOptions.keepDays = options.keepDays;
            m_store = std::make_unique<HistoryStore>(
                HistoryStore::fileFor(options.historyDir, options.port), m_history,
                tellFromAnyThread, storeOptions);
            m_store->restoreInto(m_history);
            m_history.setSink(m_store.get());
        }
    } catch (const Exception &error) {
        tellLater(error.message()); // the history stays in memory
    }
    try {
        if (!options.lineLog.isEmpty()) {
            m_lineLog = std::make_unique<LineLog>(options.lineLog, tellFromAnyThread);
            m_receive->setLineLog(m_lineLog.get());
        }
    } catch (const Exception &error) {
        tellLater(error.message());
    }
    try {
        if (!options.readingLog.isEmpty()) {
            m_readingLog = std::make_unique<ReadingLog>(options.readingLog, tellFromAnyThread);
            m_changes.add(m_readingLog.get());
        }
    } catch (const Exception &error) {
        tellLater(error.message());
    }
    m_alarms = std::make_unique<AlarmEngine>(options.alarmRules);
    connect(m_alarms.get(), &AlarmEngine::raised, this, &MonitoringSession::alarmChanged);
    connect(m_alarms.get(), &AlarmEngine::cleared, this, &MonitoringSession::alarmChanged);
    if (!options.onAlarm.isEmpty())
        m_alarmCommand = std::make_unique<AlarmCommand>(options.onAlarm, m_tell);
    if (options.mqtt) {
        m_mqtt = MqttReadings::publisherFor(*options.mqtt, options.port, tellFromAnyThread);
        m_mqttReadings =
            std::make_unique<MqttReadings>(*m_mqtt, options.mqtt->prefix, options.port);
        m_mqttReadings->announce();
        m_mqttReadings->status(false);
        m_changes.add(m_mqttReadings.get());
    }
    m_readings.add(&m_history);
    m_readings.add(m_alarms.get());
    m_receive->setReadingListener(&m_readings);
    m_history.setChangeListener(&m_changes);
}

MonitoringSession::~MonitoringSession()
{
    m_retry.stop();
    // Ending is no all-clear: the alarms say nothing more.
    m_alarms->disconnect(this);
    m_port->disconnect(this);
    m_port->Release();
    m_receive->setReadingListener(nullptr);
    m_receive->setLineLog(nullptr);
    m_history.interrupt();
    m_history.setChangeListener(nullptr);
    m_history.setSink(nullptr);
    if (m_mqttReadings)
        m_mqttReadings->status(false);
    m_mqttReadings.reset();
    m_mqtt.reset();
    m_store.reset();
    m_readingLog.reset();
    m_lineLog.reset();
}

void MonitoringSession::start()
{
    tryOpen();
}

bool MonitoringSession::isReceiving() const
{
    return m_port->Connected();
}

void MonitoringSession::tryOpen()
{
    try {
        m_port->Open();
        m_lastRefusal.clear();
    } catch (const Exception &error) {
        // Told once while it stays the same; tried again a second later.
        if (error.message() != m_lastRefusal)
            m_tell(error.message() + QStringLiteral(" Waiting for it."));
        m_lastRefusal = error.message();
        m_retry.start(m_options.retryMs);
    }
}

void MonitoringSession::opened()
{
    m_tell(QStringLiteral("Receiving from %1.").arg(m_port->port()));
    m_alarms->started();
    if (m_mqttReadings)
        m_mqttReadings->status(true);
}

void MonitoringSession::closed()
{
    m_history.interrupt();
    m_alarms->stopped();
    if (m_mqttReadings)
        m_mqttReadings->status(false);
}

void MonitoringSession::lost(const QString &reason)
{
    m_receive->breakPendingLine();
    m_history.interrupt();
    m_alarms->lost();
    if (m_mqttReadings)
        m_mqttReadings->status(false);
    m_tell(QStringLiteral("The connection to com port %1 was lost: %2. Receiving resumes by "
                          "itself when the port is back.")
               .arg(m_port->port(), reason));
}

void MonitoringSession::received(int count)
{
    QString text;
    m_port->ReadStr(text, count);
    m_receive->receive(text);
    if (m_mqttReadings)
        m_mqttReadings->status(true); // a device that was lost is back
}

void MonitoringSession::showParseError(const ParseError &error)
{
    // A device that sends nothing but garbage must not flood the journal:
    // the first is told, then every thousandth.
    if (m_parseErrors++ % 1000 == 0)
        tellLater(displaytext::shortened(error.text()) +
                  (m_parseErrors > 1
                       ? QStringLiteral(" (%1 lines could not be read so far)").arg(m_parseErrors)
                       : QString()));
}

void MonitoringSession::alarmChanged(const AlarmEvent &event)
{
    const bool raised = event.state == AlarmEvent::State::Raised;
    m_tell(
        QStringLiteral("%1: %2").arg(raised ? QStringLiteral("Alarm") : QStringLiteral("Cleared"),
                                     alarmtext::sentence(event, m_alarms->tracker().rules())));
    AlarmOutlets{&m_history, m_readingLog.get(), m_mqttReadings.get(), m_alarmCommand.get()}
        .deliver(event, m_alarms->tracker().rules());
}

// From a writer or network thread, or inside a delivery: told from the
// event loop.
void MonitoringSession::tellLater(const QString &message)
{
    QMetaObject::invokeMethod(
        this, [this, message] { m_tell(message); }, Qt::QueuedConnection);
}

#pragma once

#include "AlarmCommand.h"
#include "AlarmEngine.h"
#include "HistoryStore.h"
#include "LineLog.h"
#include "LineStore.h"
#include "MemoryStatusBoard.h"
#include "MqttReadings.h"
#include "ReadingFanOut.h"
#include "ReadingHistory.h"
#include "ReadingLog.h"
#include "ReceivePath.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TComPort;

// Watches one device without a window: the port, opened at once and waited
// for while it is not there, the receive path onto a board in memory, the
// history and its store, both logs, the alarms with their command, and the
// readings on an MQTT broker. Everything it has to say goes to `tell`, one
// message at a time, with the texts the window shows. Qt::Core only.
class MonitoringSession : public QObject, private ParseErrorSink
{
    Q_OBJECT
public:
    struct Options {
        QString port;
        QString lineLog;    // empty: none
        QString readingLog; // empty: none
        bool historyStore = true;
        QString historyDir;
        int keepDays = 0;
        AlarmRules alarmRules;
        QString onAlarm;
        std::optional<MqttTarget> mqtt;
        int retryMs = 1000; // while the port is not there
    };
    using Tell = std::function<void(const QString &message)>;

    MonitoringSession(const Options &options, Tell tell, QObject *parent = nullptr);
    // Closes the port and writes out the logs and the store; the broker is
    // told the device is offline.
    ~MonitoringSession() override;

    // Opens the port, or waits for it.
    void start();

    bool isReceiving() const;
    const ReadingHistory &history() const { return m_history; }
    const AlarmEngine &alarms() const { return *m_alarms; }
    qint64 parseErrors() const { return m_parseErrors; }

private:
    void showParseError(const ParseError &error) override;
    void tryOpen();
    void opened();
    void closed();
    void lost(const QString &reason);
    void received(int count);
    void alarmChanged(const AlarmEvent &event);
    void tellLater(const QString &message);

    Options m_options;
    Tell m_tell;
    TComPort *m_port;
    QTimer m_retry;
    QString m_lastRefusal;
    QString m_serialLine;
    QString m_lastLevel;
    LineStore m_console; // not echoed into: nothing is kept but what is logged
    MemoryStatusBoard m_board;
    std::unique_ptr<ReceivePath> m_receive;
    ReadingHistory m_history;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<LineLog> m_lineLog;
    std::unique_ptr<ReadingLog> m_readingLog;
    ReadingFanOut m_readings; // what the parser writes: history and alarms
    ReadingFanOut m_changes;  // what the history records as changed: log and MQTT
    std::unique_ptr<AlarmEngine> m_alarms;
    std::unique_ptr<AlarmCommand> m_alarmCommand;
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::unique_ptr<MqttReadings> m_mqttReadings;
    qint64 m_parseErrors = 0;
};

#pragma once

#include "AlarmCommand.h"
#include "AlarmEngine.h"
#include "BoardFeed.h"
#include "HistoryStore.h"
#include "LineLog.h"
#include "LineStore.h"
#include "MemoryStatusBoard.h"
#include "MqttReadings.h"
#include "ReadingFanOut.h"
#include "ReadingHistory.h"
#include "ReadingLog.h"
#include "ReceivePath.h"
#include "SerialBackend.h"
#include "SessionSinks.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class TComPort;

// Watches one device: the port, the receive path onto the board a face
// lends it, the history and its store, both logs, the alarms with their
// command, and the readings on an MQTT broker, wired once for the window and
// the window-less recorder alike. Qt::Core only: what it has to say goes out
// as signals, and each face shows them its own way.
class MonitoringSession : public QObject
{
    Q_OBJECT
public:
    // What a face lends the session to show what arrives: the working
    // strings of the report path, the console's store of lines, the board
    // the readings are written to, and where the parser's errors go. They
    // outlive the session.
    struct Face {
        QString &serialLine;
        QString &lastLevel;
        LineStore &console;
        StatusBoard &board;
        ParseErrorSink &parseErrors;
        // The board's parser may hold its own updates up (a box opened by
        // its error handler): then recording parses what arrives apart from
        // the board, so that nothing recorded waits for the face, and the
        // board catches up once its parser returns.
        bool boardMayWait = false;
        // What the history may keep in memory: a face that draws no trends
        // needs little, as its store gives every sample back.
        std::size_t historyBudget = ReadingHistory::DefaultBudget;
    };
    // What a message is about, so that a face can show each kind its way.
    enum class Topic {
        Files,  // a log or the store could not be opened or written
        Port,   // the port waited for is not there yet, or refused it
        Broker, // the MQTT broker cannot be reached
        Alarms, // an alarm command failed
    };
    Q_ENUM(Topic)
    // How often a store that another monitor keeps is tried again.
    static constexpr int StoreRetryMs = 2000;
    // A device silent this long has its readings ended, as a Stop ends them.
    static constexpr int SilenceMs = 10'000;
    void setSilenceMs(int ms); // tests wait for less

    explicit MonitoringSession(const Face &face, QObject *parent = nullptr);
    // On a port of `backend`'s rather than the system's (a test's scripted
    // device).
    MonitoringSession(const Face &face, std::unique_ptr<SerialBackend> backend,
                      QObject *parent = nullptr);
    // Closes the port and writes out the logs and the store; the broker is
    // told the device is offline. Ending is no all-clear: nothing more is
    // told of the alarms.
    ~MonitoringSession() override;

    TComPort *port() const { return m_port; }
    // What records: the console's store, the line log and the readings.
    ReceivePath &receivePath() { return *m_receive; }
    // What writes the face's board (the same road unless the board may wait).
    ReceivePath &boardPath() { return m_boardPath ? *m_boardPath : *m_receive; }
    // Received text not yet on a board that waits, and what gave way.
    const BoardFeed *boardFeed() const { return m_boardFeed; }
    bool isReceiving() const;

    // Opens the port, reading the store's earlier runs back first when that
    // is still to do; the port's refusal is thrown.
    void open();
    // Opens the port, or tries again every `retryMs` while it is not there,
    // telling the refusal once while it stays the same.
    void openOrWait(int retryMs = 1000);
    // Closes the port; its errors are thrown.
    void close();
    // Closes the port whatever it says, as the program ends.
    void release();

    // Every finished line goes to this file, with its receive time.
    void openLineLog(const QString &path);
    // A CSV row (time,field,value) for every value the history records as
    // changed, and one for every alarm raised or cleared.
    void openReadingLog(const QString &path);
    // Keeps the history of the device on the port in a store in `folder`
    // (made when the port first opens, so a port that never does leaves no
    // store); a port of another device opened later gets its own store. Its earlier
    // runs are read back by restoreHistory(), or at the first opening.
    void openHistoryStore(const QString &folder, int keepDays = 0);
    // Reads the store's earlier runs into the history, once; returns
    // whether it did.
    bool restoreHistory();
    bool isRestorePending() const { return m_restorePending; }
    const ReadingHistory &history() const { return m_history; }
    // Off only to measure what recording costs (the benchmarks do).
    void setHistoryRecording(bool on);
    // The alarm rules at work from now on, and the command run for every
    // raise and clear (none when empty).
    void setAlarmRules(const AlarmRules &rules);
    void setAlarmCommand(const QString &command);
    const AlarmEngine &alarms() const { return *m_alarms; }
    // From now on nothing more is told of the alarms: closing is no all-clear.
    void endAlarms();

    // Publishes every changed value, the alarms and the status to the
    // broker, as the device on the port (a port of another device publishes
    // as that one).
    void publishTo(const MqttTarget &target);
    const MqttPublisher *mqttPublisher() const { return m_mqtt.get(); }

signals:
    // Always from the event loop, never from inside a delivery.
    void told(const QString &message, MonitoringSession::Topic topic);
    void opened();
    void closed();
    void lost(const QString &reason);
    // A delivery was recorded, or a board that waits took its part: there
    // is something to show.
    void delivered();
    // After the history, the reading log, the broker and the command had it.
    void alarmChanged(const AlarmEvent &event);

private:
    void tryOpen();
    void portOpened();
    void portClosed();
    void portLost(const QString &reason);
    void received(int count);
    void changeAlarm(const AlarmEvent &event);
    void useStoreFor(const QString &port);
    void retryStore();
    void checkSilence();
    std::unique_ptr<HistoryStore> openStore(const QString &path);
    void useMqttFor(const QString &port);
    void stopMqtt();
    // For writer and network threads, and for anything inside a delivery.
    std::function<void(const QString &)> tellLater(Topic topic);

    // A board that may wait gets its text through a feed of its own, and
    // recording reads the same text onto a board of the session's.
    class SilentParseErrors : public ParseErrorSink
    {
        void showParseError(const ParseError &) override {} // the face's board tells them
    };
    QString m_recordedLine;
    QString m_recordedLevel;
    std::unique_ptr<MemoryStatusBoard> m_recordedBoard;
    SilentParseErrors m_silentErrors;
    std::unique_ptr<ReceivePath> m_boardPath;
    BoardFeed *m_boardFeed = nullptr;

    TComPort *m_port;
    std::unique_ptr<ReceivePath> m_receive;
    QTimer m_retry;
    int m_retryMs = 1000;
    QString m_lastRefusal;

    ReadingHistory m_history;
    std::unique_ptr<HistoryStore> m_store; // goes before the history it reads
    QString m_storeFolder;
    QString m_refusedStore;
    QString m_waitingStore; // kept by another monitor: tried again until it lets go
    QTimer m_storeRetry;
    QElapsedTimer m_sinceDelivery; // monotonic: a clock set back must not count
    QTimer m_silenceCheck;         // once a second while open, not per delivery
    bool m_silent = false;
    int m_silenceMs = SilenceMs;
    int m_keepDays = 0;
    bool m_restorePending = false;

    std::unique_ptr<LineLog> m_lineLog;
    std::unique_ptr<ReadingLog> m_readingLog;
    ReadingFanOut m_readings; // what the parser writes: history and alarms

    std::unique_ptr<AlarmEngine> m_alarms;
    std::unique_ptr<AlarmCommand> m_alarmCommand;

    std::optional<MqttTarget> m_mqttTarget;
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::unique_ptr<MqttReadings> m_mqttReadings; // goes before its publisher

    // Where the history's changes and samples and the alarms go: each output
    // follows the one the session holds now, if any.
    SessionSinks m_sinks;
};

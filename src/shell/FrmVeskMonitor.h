#pragma once

#include "AlarmCommand.h"
#include "AlarmEngine.h"
#include "AlarmNotifier.h"
#include "BoardLabel.h"
#include "HistoryStore.h"
#include "MqttReadings.h"
#include "ReadingFanOut.h"
#include "ReadingHistory.h"
#include "ReadingLog.h"
#include "ReceivePath.h"
#include "WindowFields.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace Ui
{
class TFormVeskMonitor;
}
class TComPort;
class RawConsole;
class ConsoleTools;
class BoardHistoryLinks;
class BoardFreshness;
class QLabel;

// The program's one window. It owns the serial component, the lamps, the
// status board, the raw console and the two working strings of the report
// path, and wires them together; the work itself lives in those pieces.
class TFormVeskMonitor : public QDialog, private ParseErrorSink
{
    Q_OBJECT
public:
    explicit TFormVeskMonitor(QWidget *parent = nullptr);
    ~TFormVeskMonitor() override;

    QString SerialLine; // characters received since the last carriage return
    QString LastLevel;  // the level character of the last "LEVEL" line
    TComPort *ComPort;

    // Reads one report line into the status board; shows its own errors.
    void ParseLine(const QString &Line);

    // Logs every finished line to the file, with its receive time. A failure
    // to open or write it is told once, in a box outside any delivery, and
    // monitoring goes on.
    void openLineLog(const QString &path);

    // Appends a CSV row (time,field,value) to the file for every value the
    // history records as changed. Failures are told as the line log's are.
    void openReadingLog(const QString &path);

    // Keeps the history of the device on the port in a store in `folder`,
    // after reading its earlier runs back; a failure is told as the logs'
    // are, and the history stays in memory. A port of another device later
    // gets its own store.
    void openHistoryStore(const QString &folder, int keepDays = 0);
    const HistoryStore *historyStore() const { return m_store.get(); }

    // Every value received in this run, and the board's way to its trends.
    const ReadingHistory &history() const { return m_history; }
    BoardHistoryLinks *historyLinks() const { return m_historyLinks; }
    // Off only to measure what recording costs (the benchmarks do).
    void setHistoryRecording(bool on);

    // The alarm rules at work from now on, and the command run for every
    // raise and clear (none when empty). The title tells how many are raised.
    void configureAlarms(const AlarmRules &rules, const QString &onAlarm = {});
    const AlarmEngine &alarms() const { return *m_alarms; }
    // The "Alarms" dialog: the rules it is left with work at once and are saved.
    void editAlarmRules();

    // Publishes every changed value, the alarms and the status to the broker,
    // as the device on the port (a port of another device publishes as that
    // one). A broker that is away is told once and retried.
    void publishTo(const MqttTarget &target);
    const MqttPublisher *mqttPublisher() const { return m_mqtt.get(); }

    // Whether the user named the port (--port, or Settings in this run). A
    // port that was only remembered and is gone gives way at Start to the
    // one USB serial device present.
    void setPortChosen(bool chosen) { m_portChosen = chosen; }

    // Closes as the user would, for a stop asked for from outside: nothing
    // waits for an answer, so boxes are written to standard error instead.
    void closeQuietly();

    BoardFreshness *boardFreshness() const { return m_freshness; }

    // The component of the given name among all the window owns, ignoring case.
    QObject *FindComponent(QStringView name) const { return m_fields.findComponent(name); }

public slots:
    void FormCreate();
    void ButtonStartStopClick();
    void BtnSettingsClick();
    void Button1Click();
    void ComPortAfterOpen(QObject *Sender);
    void ComPortAfterClose(QObject *Sender);
    void ComPortRxChar(QObject *Sender, int Count);
    void ComPortConnectionLost(QObject *Sender, const QString &reason);
    void FormCloseQuery(QObject *Sender, bool &CanClose);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showParseError(const ParseError &error) override;
    void showReceived();
    void showReceivedSoon();
    void showParseErrorCount();
    void showMessage(const QString &text);
    void showErrorBox(const QString &text); // the standard error box
    // Returns whether the user ticked `option` (a check box the box takes over).
    bool showBox(QMessageBox::Icon icon, const QString &text, QCheckBox *option = nullptr);

    std::unique_ptr<Ui::TFormVeskMonitor> ui;
    RawConsole *m_console;
    ConsoleTools *m_consoleTools;
    BoardUpdates m_boardUpdates;
    WindowFields m_fields;
    std::unique_ptr<ReceivePath> m_receive;
    std::unique_ptr<LineLog> m_lineLog;
    ReadingHistory m_history;
    std::unique_ptr<HistoryStore> m_store; // goes before the history it reads
    QString m_storeFolder;
    QString m_refusedStore;
    int m_keepDays = 0;
    void useStoreFor(const QString &port, bool restore);
    void restoreHistory();
    bool m_restorePending = false;
    std::unique_ptr<ReadingLog> m_readingLog;
    ReadingFanOut m_changes; // what the history records as changed: the log, MQTT
    std::optional<MqttTarget> m_mqttTarget;
    std::unique_ptr<MqttPublisher> m_mqtt;
    std::unique_ptr<MqttReadings> m_mqttReadings; // goes before its publisher
    bool m_mqttTold = false;
    void useMqttFor(const QString &port);
    void stopMqtt();
    ReadingFanOut m_readings; // what the parser writes: to the history and the alarms
    std::unique_ptr<AlarmEngine> m_alarms;
    std::unique_ptr<AlarmCommand> m_alarmCommand;
    std::unique_ptr<AlarmNotifier> m_notifier;
    class AlarmsPage *m_alarmsPage;
    QString m_title; // without the alarms
    void alarmChanged(const AlarmEvent &event);
    void tellOfAlarms(const QString &text);
    BoardHistoryLinks *m_historyLinks;
    BoardFreshness *m_freshness;
    bool m_portChosen = false;
    bool m_quiet = false;
    static constexpr qint64 FrameMs = 15;
    QElapsedTimer m_lastShown;
    QTimer m_showTimer;

    // The user may turn the parser's boxes off for the rest of the run; the
    // errors are then counted where no box is needed to see them.
    bool m_parseBoxesOff = false;
    qint64 m_parseErrors = 0;
    qint64 m_parseErrorsShown = -1;
    QLabel *m_parseErrorCount;
    // At most one box about a lost device, and not modal: a device that comes
    // and goes must never stack boxes or keep the user from Stop.
    QPointer<QMessageBox> m_lossBox;
    int m_lossesInBox = 0;
};

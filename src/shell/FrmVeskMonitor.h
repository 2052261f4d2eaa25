#pragma once

#include "AlarmNotifier.h"
#include "BoardLabel.h"
#include "MonitoringSession.h"
#include "WindowFields.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimer>

#include <memory>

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

// The program's one window, a face of the monitoring session: it owns the
// lamps, the status board, the raw console and the two working strings of
// the report path, lends them to the session, and shows what the session
// does. The serial component is the session's.
class TFormVeskMonitor : public QDialog, private ParseErrorSink
{
    Q_OBJECT
public:
    explicit TFormVeskMonitor(QWidget *parent = nullptr);
    ~TFormVeskMonitor() override;

    // The port of the window's stored layout, opened when nothing else is known.
    static inline const QString DefaultPort = QStringLiteral("COM4");

    QString SerialLine; // characters received since the last carriage return
    QString LastLevel;  // the level character of the last "LEVEL" line
    TComPort *ComPort;

    // Reads one report line into the status board; shows its own errors.
    void ParseLine(const QString &Line);

    // The engine behind the window: the port, the logs, the history and its
    // store, the alarms and the broker. A store's earlier runs are read back
    // once the window is on screen (its first frame waits for nothing), or
    // at the first Start, whichever comes first.
    MonitoringSession &session() { return *m_session; }
    const MonitoringSession &session() const { return *m_session; }
    BoardHistoryLinks *historyLinks() const { return m_historyLinks; }

    // The alarm rules at work from now on, and the command run for every
    // raise and clear (none when empty); then notifyOnDesktop(). The title
    // tells how many are raised in any case.
    void configureAlarms(const AlarmRules &rules, const QString &onAlarm = {});
    // Raises and clears are also shown as desktop notifications.
    void notifyOnDesktop();
    // The "Alarms" dialog: the rules it is left with work at once and are saved.
    void editAlarmRules();
    // The Alarms page, the window brought forward for it (a click on the
    // desktop's notification).
    void showAlarms();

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
    MonitoringSession *m_session; // a child, deleted first: the history goes with it
    void told(const QString &message, MonitoringSession::Topic topic);
    bool m_brokerTold = false;
    void restoreHistory();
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
    QString m_lossReason;
    QTime m_lostAt;
    QTime m_backAt; // invalid while the device is away
    QString lossText() const;
};

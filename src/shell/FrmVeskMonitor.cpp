#include "FrmVeskMonitor.h"

#include "AlarmSettings.h"
#include "AlarmsDialog.h"
#include "AlarmsPage.h"
#include "BoardFreshness.h"
#include "BoardHistoryLinks.h"
#include "BoardLabel.h"
#include "ConsoleTools.h"
#include "DisplayText.h"
#include "EComPort.h"
#include "LastPort.h"
#include "PlainTextBox.h"
#include "PortFinder.h"
#include "RawConsole.h"
#include "SingleWindow.h"
#include "SystemPorts.h"
#include "TComPort.h"
#include "ui_FrmVeskMonitor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <functional>

TFormVeskMonitor::TFormVeskMonitor(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::TFormVeskMonitor>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(440, 412);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);

    QPalette black = ui->Shape1->palette();
    black.setColor(QPalette::Window, Qt::black);
    ui->Shape1->setPalette(black);
    BoardLabel::buildBoard(ui->TabCommon, &m_boardUpdates);
    m_console = ui->MemConsole;
    m_session = new MonitoringSession(
        {SerialLine, LastLevel, m_console->store(), m_fields, static_cast<ParseErrorSink &>(*this),
         true},
        this);
    ComPort = m_session->port();
    // The stored port of the serial link; the session sets the device's rate.
    ComPort->setPort(DefaultPort);
    m_consoleTools = new ConsoleTools(m_console, ui->TabSerial);
    ui->TabSerial->layout()->addWidget(m_consoleTools); // below the console, hidden until used

    for (TComLed *led : findChildren<TComLed *>())
        led->setComPort(ComPort);
    ui->ComLed4->setRingDuration(1000);

    connect(ui->ButtonStartStop, &QPushButton::clicked, this,
            &TFormVeskMonitor::ButtonStartStopClick);
    connect(ui->BtnSettings, &QPushButton::clicked, this, &TFormVeskMonitor::BtnSettingsClick);
    connect(ui->Button1, &QPushButton::clicked, this, &TFormVeskMonitor::Button1Click);
    // The session has done its part of each event before the window shows it.
    connect(m_session, &MonitoringSession::opened, this, [this] { ComPortAfterOpen(ComPort); });
    connect(m_session, &MonitoringSession::closed, this, [this] { ComPortAfterClose(ComPort); });
    connect(m_session, &MonitoringSession::delivered, this, [this] { ComPortRxChar(ComPort, 0); });
    connect(m_session, &MonitoringSession::lost, this,
            [this](const QString &reason) { ComPortConnectionLost(ComPort, reason); });
    connect(m_session, &MonitoringSession::told, this, &TFormVeskMonitor::told);
    connect(m_session, &MonitoringSession::alarmChanged, this, &TFormVeskMonitor::alarmChanged);

    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &TFormVeskMonitor::showReceived);

    m_parseErrorCount = new QLabel(ui->Panel1);
    m_parseErrorCount->setObjectName(QStringLiteral("LblParseErrors"));
    m_parseErrorCount->setGeometry(140, 15, 96, 13);
    m_parseErrorCount->setToolTip(QStringLiteral("Lines the parser could not read in this run."));
    m_parseErrorCount->hide();

    m_fields.indexComponents(this);
    ReceivePath &receive = m_session->receivePath();
    connect(ui->ChbWriteToConsole, &QCheckBox::toggled, this,
            [&receive](bool active) { receive.setEchoing(active); });
    receive.setEchoing(ui->ChbWriteToConsole->isChecked());
    m_alarmsPage = new AlarmsPage(m_session->alarms().tracker());
    ui->PageControl1->addTab(m_alarmsPage, QStringLiteral("Alarms"));
    connect(m_alarmsPage, &AlarmsPage::rulesAsked, this, &TFormVeskMonitor::editAlarmRules);
    m_title = windowTitle();
    setProperty("boxTitle", m_title);
    m_historyLinks = new BoardHistoryLinks(ui->TabCommon, m_session->history(), this);
    m_freshness = new BoardFreshness(ui->TabCommon, m_boardUpdates);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ui->ButtonStartStop->setFocus();
    FormCreate();
}

TFormVeskMonitor::~TFormVeskMonitor()
{
    // They read the history, which goes with the session, before QWidget
    // would delete them as children.
    m_historyLinks->deleteAll();
    // The session closes an open port as it goes; neither it nor the port
    // may then reach a window that is already half destroyed.
    m_session->disconnect(this);
    ComPort->disconnect(this);
    delete m_session;
}

void TFormVeskMonitor::restoreHistory()
{
    if (m_session->restoreHistory())
        m_historyLinks->historyChanged();
}

void TFormVeskMonitor::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (m_session->isRestorePending())
        QMetaObject::invokeMethod(this, &TFormVeskMonitor::restoreHistory, Qt::QueuedConnection);
}

void TFormVeskMonitor::FormCreate()
{
    SerialLine.clear();
    LastLevel.clear();
    ui->PageControl1->setCurrentIndex(0);
}

void TFormVeskMonitor::ParseLine(const QString &Line)
{
    m_session->boardPath().parseLine(Line);
    m_boardUpdates.showAll();
    showParseErrorCount();
}

void TFormVeskMonitor::showParseError(const ParseError &error)
{
    ++m_parseErrors;
    if (m_parseBoxesOff)
        return;
    showReceived(); // the rejected line and all before it are shown before its box opens
    showParseErrorCount();
    auto *noMoreBoxes =
        new QCheckBox(QStringLiteral("Show no more of these boxes until the program ends"));
    noMoreBoxes->setObjectName(QStringLiteral("ChbNoMoreParseBoxes"));
    // Each part quoted on its own (a huge line is never copied whole, its
    // control codes escaped); the parts keep their lines.
    const QString text = displaytext::quoted(error.line) + QStringLiteral("\r\n") +
                         displaytext::quoted(error.piece) + QStringLiteral("\r\n") +
                         displaytext::quoted(error.message);
    if (showBox(QMessageBox::NoIcon, text, noMoreBoxes)) {
        m_parseBoxesOff = true;
        showParseErrorCount();
    }
}

void TFormVeskMonitor::showParseErrorCount()
{
    if (m_parseErrors == 0 || m_parseErrors == m_parseErrorsShown)
        return;
    m_parseErrorsShown = m_parseErrors;
    m_parseErrorCount->setText(QStringLiteral("Parser errors: %1").arg(m_parseErrors));
    m_parseErrorCount->show();
}

void TFormVeskMonitor::showMessage(const QString &text)
{
    showBox(QMessageBox::NoIcon, text);
}

void TFormVeskMonitor::showErrorBox(const QString &text)
{
    showBox(QMessageBox::Critical, text);
}

bool TFormVeskMonitor::showBox(QMessageBox::Icon icon, const QString &text, QCheckBox *option)
{
    if (m_quiet) {
        delete option;
        qWarning("%s", qUtf8Printable(displaytext::shortened(text)));
        return false;
    }
    return showPlainTextBox(this, icon, text, option);
}

void TFormVeskMonitor::closeQuietly()
{
    m_quiet = true;
    m_parseBoxesOff = true;
    close();
}

void TFormVeskMonitor::ComPortRxChar(QObject *, int)
{
    if (m_lossBox && !m_backAt.isValid()) { // the device is back
        m_backAt = QTime::currentTime();
        m_lossBox->setText(displaytext::shortened(lossText()));
    }
    // The session has read and parsed the delivery.
    showReceivedSoon(); // one console and board update per frame, not per line
}

// Under a flood deliveries come back to back: what they brought is shown at
// most once a frame. At the device's pace (a delivery every 20 ms) every
// delivery is shown at once.
void TFormVeskMonitor::showReceivedSoon()
{
    const qint64 sinceShown = m_lastShown.isValid() ? m_lastShown.elapsed() : FrameMs;
    if (sinceShown >= FrameMs)
        showReceived();
    else if (!m_showTimer.isActive())
        m_showTimer.start(int(FrameMs - sinceShown));
}

void TFormVeskMonitor::showReceived()
{
    m_showTimer.stop();
    m_lastShown.start();
    m_console->flushAppends();
    m_boardUpdates.showAll();
    m_freshness->deliveryShown();
    showParseErrorCount();
    m_historyLinks->historyChanged();
    m_alarmsPage->refreshValues();
}

// Replays the console's received lines through the parser, one per line.
void TFormVeskMonitor::Button1Click()
{
    const LineStore &lines = m_session->receivePath().console();
    const qsizetype count = lines.size();
    for (qsizetype i = 0; i < count; ++i) {
        ParseLine(lines.line(i));
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
}

void TFormVeskMonitor::ButtonStartStopClick()
{
    restoreHistory(); // the earlier runs come before anything new
    try {
        if (ComPort->Connected()) {
            m_session->close();
        } else {
            bool nothingToOpen = false;
            if (!m_portChosen && !PortFinder::exists(ComPort->port())) {
                const QString sole = PortFinder::soleUsbDevice();
                if (!sole.isEmpty())
                    ComPort->setPort(sole);
                nothingToOpen = ComPort->port() == DefaultPort && PortFinder::usbPorts().isEmpty();
            }
            try {
                m_session->open();
            } catch (const EComPort &refused) {
                // The stored default names no port of this system: what the
                // user can do matters more than the name nobody chose.
                if (!nothingToOpen || refused.systemError() != systemports::missingError())
                    throw;
                throw EComPort(comerror::Open, systemports::missingError(),
                               QStringLiteral("No port chosen, and no USB serial device found: "
                                              "plug the cabinet in, or pick its port under "
                                              "Settings."));
            }
        }
    } catch (const Exception &error) {
        showMessage(error.message());
    }
}

void TFormVeskMonitor::BtnSettingsClick()
{
    const QString before = ComPort->port();
    try {
        ComPort->ShowSetupDialog();
        m_portChosen = m_portChosen || ComPort->port() != before;
    } catch (const Exception &error) {
        m_portChosen = m_portChosen || ComPort->port() != before;
        showErrorBox(error.message()); // the standard error box; the program goes on
    }
}

void TFormVeskMonitor::configureAlarms(const AlarmRules &rules, const QString &onAlarm)
{
    m_session->setAlarmRules(rules);
    m_session->setAlarmCommand(onAlarm);
    notifyOnDesktop();
}

void TFormVeskMonitor::notifyOnDesktop()
{
    m_notifier = std::make_unique<AlarmNotifier>(
        createDesktopNotifier(), [this](const QString &text) { tellOfAlarms(text); });
    connect(m_notifier.get(), &AlarmNotifier::opened, this, &TFormVeskMonitor::showAlarms);
}

void TFormVeskMonitor::showAlarms()
{
    ui->PageControl1->setCurrentWidget(m_alarmsPage);
    SingleWindow::comeForward(this);
}

// What the session says outside a delivery. A broker that is away is said
// in a box once and on standard error every time; a failing alarm command
// on the Alarms page; a log or store that fails in a box.
void TFormVeskMonitor::told(const QString &message, MonitoringSession::Topic topic)
{
    switch (topic) {
    case MonitoringSession::Topic::Alarms:
        tellOfAlarms(message);
        return;
    case MonitoringSession::Topic::Broker:
        qWarning("%s", qUtf8Printable(message));
        if (!std::exchange(m_brokerTold, true))
            showMessage(message);
        return;
    case MonitoringSession::Topic::Files:
    case MonitoringSession::Topic::Port:
        showMessage(message);
        return;
    }
}

// A desktop without a notification service is common, and a failing alarm
// command must not hold up the alarms behind it: said on the Alarms page and
// on standard error, never in a box that waits for the user.
void TFormVeskMonitor::tellOfAlarms(const QString &text)
{
    qWarning("%s", qUtf8Printable(text));
    m_alarmsPage->tell(text);
}

void TFormVeskMonitor::editAlarmRules()
{
    AlarmsDialog dialog(m_session->alarms().tracker().rules(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const AlarmRules rules = dialog.rules();
    m_session->setAlarmRules(rules);
    try {
        alarmsettings::save(rules);
    } catch (const Exception &error) {
        showErrorBox(error.message());
    }
}

void TFormVeskMonitor::alarmChanged(const AlarmEvent &event)
{
    const bool isRaised = event.state == AlarmEvent::State::Raised;
    const AlarmTracker &tracker = m_session->alarms().tracker();
    const int raised = tracker.raisedCount();
    setWindowTitle(raised == 0   ? m_title
                   : raised == 1 ? m_title + QStringLiteral(" - 1 alarm")
                                 : m_title + QStringLiteral(" - %1 alarms").arg(raised));
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(m_alarmsPage),
                                 raised == 0 ? QStringLiteral("Alarms")
                                             : QStringLiteral("Alarms (%1)").arg(raised));
    m_alarmsPage->alarmsChanged();
    if (event.rule < boardfields::Count) {
        const auto field = boardfields::FieldId(event.rule);
        m_historyLinks->historyChanged();
        if (auto *label = qobject_cast<BoardLabel *>(
                FindComponent(QString::fromUtf16(boardfields::info(field).name))))
            label->setAlarmed(isRaised);
    }
    if (m_notifier)
        m_notifier->notify(event, tracker.rules());
}

void TFormVeskMonitor::ComPortAfterOpen(QObject *)
{
    ui->ButtonStartStop->setText(QStringLiteral("Stop"));
    try {
        lastport::save(ComPort->port()); // the next start goes to the same device
    } catch (const Exception &error) {
        qWarning("%s", qUtf8Printable(error.message())); // no box at every Start
    }
    m_historyLinks->setDevice(ComPort->port());
    m_freshness->portOpened();
}

void TFormVeskMonitor::ComPortAfterClose(QObject *)
{
    ui->ButtonStartStop->setText(QStringLiteral("Start"));
    if (m_showTimer.isActive())
        showReceived(); // what the last deliveries brought, before the user looks
    m_freshness->portStopped();
    if (m_lossBox)
        m_lossBox->close(); // it asks for a Stop that has now happened
}

void TFormVeskMonitor::ComPortConnectionLost(QObject *, const QString &reason)
{
    showReceived();
    m_freshness->deviceLost();
    m_lossReason = reason;
    m_lostAt = QTime::currentTime();
    m_backAt = QTime();
    m_lossesInBox = m_lossBox ? m_lossesInBox + 1 : 1;
    const QString text = lossText();
    if (m_lossBox) {
        m_lossBox->setText(displaytext::shortened(text));
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, m_title, QString(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("ConnectionLostBox"));
    box->setTextFormat(Qt::PlainText);
    box->setText(displaytext::shortened(text));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_lossBox = box;
    box->show();
}

// What the loss box says: when the connection went and why, and once the
// device is back, since when, so the box never tells of a loss that is over
// as if it went on.
QString TFormVeskMonitor::lossText() const
{
    const QString time = QStringLiteral("HH:mm:ss");
    const QString at = m_lostAt.toString(time);
    QString text = m_backAt.isValid()
                       ? QStringLiteral("The connection to com port %1 was lost at %2: %3.\n"
                                        "It is back since %4; receiving has resumed.")
                             .arg(ComPort->port(), at, m_lossReason, m_backAt.toString(time))
                       : QStringLiteral("The connection to com port %1 was lost at %2: %3.\n"
                                        "Receiving resumes by itself when the port is back; "
                                        "press Stop to stop waiting for it.")
                             .arg(ComPort->port(), at, m_lossReason);
    if (m_lossesInBox > 1)
        text += QStringLiteral("\nLost %1 times since this box opened.").arg(m_lossesInBox);
    return text;
}

void TFormVeskMonitor::FormCloseQuery(QObject *, bool &CanClose)
{
    if (ComPort->Connected()) {
        try {
            m_session->close();
        } catch (const Exception &error) {
            showErrorBox(error.message());
            m_session->release(); // the window goes all the same; so does the port
        }
    }
    CanClose = true;
}

void TFormVeskMonitor::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    // Closing stops monitoring, which is no all-clear: nothing is told of
    // the alarms from here on, and the desktop's notification of them goes
    // (a stop asked for by a signal closes the window too).
    m_session->endAlarms();
    if (m_notifier)
        m_notifier->withdraw();
    FormCloseQuery(this, canClose);
    if (canClose) {
        m_historyLinks->closeAll();
        event->accept();
    } else
        event->ignore();
}

void TFormVeskMonitor::keyPressEvent(QKeyEvent *event)
{
    // A main window, not a dialog: Escape must not close it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

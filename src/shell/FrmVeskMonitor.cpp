#include "FrmVeskMonitor.h"

#include "AlarmOutlets.h"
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
#include "TComPort.h"
#include "ui_FrmVeskMonitor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <functional>

TFormVeskMonitor::TFormVeskMonitor(QWidget *parent)
    : QDialog(parent), ComPort(new TComPort(this)), ui(std::make_unique<Ui::TFormVeskMonitor>())
{
    // The stored settings of the serial link; only these differ from the
    // component's own defaults.
    ComPort->setPort(QStringLiteral("COM4"));
    ComPort->setBaudRate(Com::br115200);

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
    m_consoleTools = new ConsoleTools(m_console, ui->TabSerial);
    ui->TabSerial->layout()->addWidget(m_consoleTools); // below the console, hidden until used

    for (TComLed *led : findChildren<TComLed *>())
        led->setComPort(ComPort);
    ui->ComLed4->setRingDuration(1000);

    connect(ui->ButtonStartStop, &QPushButton::clicked, this,
            &TFormVeskMonitor::ButtonStartStopClick);
    connect(ui->BtnSettings, &QPushButton::clicked, this, &TFormVeskMonitor::BtnSettingsClick);
    connect(ui->Button1, &QPushButton::clicked, this, &TFormVeskMonitor::Button1Click);
    connect(ComPort, &TComPort::OnAfterOpen, this, &TFormVeskMonitor::ComPortAfterOpen);
    connect(ComPort, &TComPort::OnAfterClose, this, &TFormVeskMonitor::ComPortAfterClose);
    connect(ComPort, &TComPort::OnRxChar, this, &TFormVeskMonitor::ComPortRxChar);
    connect(ComPort, &TComPort::OnConnectionLost, this, &TFormVeskMonitor::ComPortConnectionLost);

    m_showTimer.setSingleShot(true);
    connect(&m_showTimer, &QTimer::timeout, this, &TFormVeskMonitor::showReceived);

    m_parseErrorCount = new QLabel(ui->Panel1);
    m_parseErrorCount->setObjectName(QStringLiteral("LblParseErrors"));
    m_parseErrorCount->setGeometry(140, 15, 96, 13);
    m_parseErrorCount->setToolTip(QStringLiteral("Lines the parser could not read in this run."));
    m_parseErrorCount->hide();

    m_fields.indexComponents(this);
    m_receive = std::make_unique<ReceivePath>(SerialLine, LastLevel, m_console->store(), m_fields,
                                              static_cast<ParseErrorSink &>(*this),
                                              NumberFormat::fromLocale(QLocale()));
    connect(ui->ChbWriteToConsole, &QCheckBox::toggled, this,
            [this](bool active) { m_receive->setEchoing(active); });
    m_receive->setEchoing(ui->ChbWriteToConsole->isChecked());
    m_alarms = std::make_unique<AlarmEngine>(AlarmRules{});
    m_alarms->setRules([] { // none until configured: a window of a test or a benchmark
        AlarmRules none;
        none.silentOn = none.lostOn = false;
        for (auto &band : none.bands)
            band.on = false;
        return none;
    }());
    connect(m_alarms.get(), &AlarmEngine::raised, this, &TFormVeskMonitor::alarmChanged);
    connect(m_alarms.get(), &AlarmEngine::cleared, this, &TFormVeskMonitor::alarmChanged);
    m_alarmsPage = new AlarmsPage(m_alarms->tracker());
    ui->PageControl1->addTab(m_alarmsPage, QStringLiteral("Alarms"));
    connect(m_alarmsPage, &AlarmsPage::rulesAsked, this, &TFormVeskMonitor::editAlarmRules);
    m_readings.add(&m_history);
    m_readings.add(m_alarms.get());
    m_receive->setReadingListener(&m_readings);
    m_history.setChangeListener(&m_changes);
    m_title = windowTitle();
    m_historyLinks = new BoardHistoryLinks(ui->TabCommon, m_history, this);
    m_freshness = new BoardFreshness(ui->TabCommon, m_boardUpdates);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    ui->ButtonStartStop->setFocus();
    FormCreate();
}

TFormVeskMonitor::~TFormVeskMonitor()
{
    // They read the history, which goes with this window's members, before
    // QWidget would delete them as children.
    m_historyLinks->deleteAll();
    m_receive->setLineLog(nullptr);
    m_receive->setReadingListener(nullptr);
    m_history.setChangeListener(nullptr);
    m_history.setSink(nullptr);
    stopMqtt();
    m_store.reset(); // commits the last second
    // The component closes an open port as it goes; its events must not reach
    // a window that is already half destroyed.
    ComPort->disconnect(this);
    delete ComPort;
}

namespace
{
// A log's failure is told in a box once the event loop is back, never from
// the log's writer thread and never inside a delivery's own call.
template <typename Log, typename Make>
std::unique_ptr<Log> openLog(TFormVeskMonitor *window, const Make &make,
                             const std::function<void(const QString &)> &show)
{
    const std::function<void(const QString &)> tellLater = [window, show](const QString &message) {
        QMetaObject::invokeMethod(
            window, [show, message] { show(message); }, Qt::QueuedConnection);
    };
    try {
        return make(tellLater);
    } catch (const Exception &error) {
        tellLater(error.message());
        return nullptr;
    }
}

template <typename Log>
std::unique_ptr<Log> openLog(TFormVeskMonitor *window, const QString &path,
                             const std::function<void(const QString &)> &show)
{
    return openLog<Log>(
        window, [&](const auto &tell) { return std::make_unique<Log>(path, tell); }, show);
}
} // namespace

void TFormVeskMonitor::openLineLog(const QString &path)
{
    m_receive->setLineLog(nullptr);
    m_lineLog.reset();
    m_lineLog = openLog<LineLog>(this, path, [this](const QString &text) { showMessage(text); });
    m_receive->setLineLog(m_lineLog.get());
}

void TFormVeskMonitor::openReadingLog(const QString &path)
{
    m_changes.remove(m_readingLog.get());
    m_readingLog.reset();
    m_readingLog =
        openLog<ReadingLog>(this, path, [this](const QString &text) { showMessage(text); });
    m_changes.add(m_readingLog.get());
}

void TFormVeskMonitor::publishTo(const MqttTarget &target)
{
    stopMqtt();
    m_mqttTarget = target;
    useMqttFor(ComPort->port());
}

void TFormVeskMonitor::useMqttFor(const QString &port)
{
    if (!m_mqttTarget)
        return;
    const QByteArray device = MqttReadings::deviceName(port);
    if (m_mqttReadings && m_mqttReadings->device() == device)
        return;
    stopMqtt();
    // Told from the network thread: a box once, standard error every time.
    auto tell = [this](const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                qWarning("%s", qUtf8Printable(text));
                if (!std::exchange(m_mqttTold, true))
                    showMessage(text);
            },
            Qt::QueuedConnection);
    };
    m_mqtt = MqttReadings::publisherFor(*m_mqttTarget, port, tell);
    m_mqttReadings = std::make_unique<MqttReadings>(*m_mqtt, m_mqttTarget->prefix, port);
    m_mqttReadings->announce();
    m_mqttReadings->status(ComPort->Connected());
    m_changes.add(m_mqttReadings.get());
}

void TFormVeskMonitor::stopMqtt()
{
    if (!m_mqttReadings)
        return;
    m_changes.remove(m_mqttReadings.get());
    m_mqttReadings->status(false); // a clean end leaves no will behind
    m_mqttReadings.reset();
    m_mqtt.reset(); // sends what waits, for up to a second
}

void TFormVeskMonitor::openHistoryStore(const QString &folder, int keepDays)
{
    m_storeFolder = folder;
    m_keepDays = keepDays;
    useStoreFor(ComPort->port(), false);
    // Read back once the window is on screen (its first frame waits for
    // nothing), or at the first Start, whichever comes first.
    m_restorePending = m_store != nullptr;
}

void TFormVeskMonitor::restoreHistory()
{
    if (!std::exchange(m_restorePending, false) || !m_store)
        return;
    m_store->restoreInto(m_history);
    m_historyLinks->historyChanged();
}

void TFormVeskMonitor::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    if (m_restorePending)
        QMetaObject::invokeMethod(this, &TFormVeskMonitor::restoreHistory, Qt::QueuedConnection);
}

void TFormVeskMonitor::useStoreFor(const QString &port, bool restore)
{
    const QString path = HistoryStore::fileFor(m_storeFolder, port);
    if ((m_store && m_store->path() == path) || (!m_store && path == m_refusedStore))
        return; // a store that could not be opened is told once, not at every opening
    m_history.setSink(nullptr);
    m_store.reset();
    HistoryStore::Options options;
    options.keepDays = m_keepDays;
    options.restore = restore;
    m_store = openLog<HistoryStore>(
        this,
        [&](const auto &tell) {
            return std::make_unique<HistoryStore>(path, m_history, tell, options);
        },
        [this](const QString &text) { showMessage(text); });
    m_history.setSink(m_store.get());
    m_refusedStore = m_store ? QString() : path;
}

void TFormVeskMonitor::FormCreate()
{
    SerialLine.clear();
    LastLevel.clear();
    ui->PageControl1->setCurrentIndex(0);
}

void TFormVeskMonitor::ParseLine(const QString &Line)
{
    m_receive->parseLine(Line);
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
    if (m_lineLog)
        m_lineLog->endDelivery(); // and logged: the box may stay open for long
    if (m_readingLog)
        m_readingLog->endWrites();
    auto *noMoreBoxes =
        new QCheckBox(QStringLiteral("Show no more of these boxes until the program ends"));
    noMoreBoxes->setObjectName(QStringLiteral("ChbNoMoreParseBoxes"));
    // Each part shortened on its own: a huge line is never copied whole.
    const QString text = displaytext::shortened(error.line) + QStringLiteral("\r\n") +
                         displaytext::shortened(error.piece) + QStringLiteral("\r\n") +
                         displaytext::shortened(error.message);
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

void TFormVeskMonitor::ComPortRxChar(QObject *, int Count)
{
    QString received;
    ComPort->ReadStr(received, Count);
    m_receive->receive(received);
    if (m_mqttReadings)
        m_mqttReadings->status(true); // a device that was lost is back
    showReceivedSoon();               // one console and board update per frame, not per line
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
    const LineStore &lines = m_receive->console();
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
            ComPort->Close();
        } else {
            if (!m_portChosen && !PortFinder::exists(ComPort->port())) {
                const QString sole = PortFinder::soleUsbDevice();
                if (!sole.isEmpty())
                    ComPort->setPort(sole);
            }
            ComPort->Open();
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

void TFormVeskMonitor::setHistoryRecording(bool on)
{
    if (on)
        m_readings.add(&m_history);
    else
        m_readings.remove(&m_history);
}

void TFormVeskMonitor::configureAlarms(const AlarmRules &rules, const QString &onAlarm)
{
    m_alarms->setRules(rules);
    m_alarmCommand.reset();
    if (!onAlarm.isEmpty())
        m_alarmCommand = std::make_unique<AlarmCommand>(
            onAlarm, [this](const QString &text) { tellOfAlarms(text); });
    m_notifier = std::make_unique<AlarmNotifier>(
        QDBusConnection::sessionBus(), [this](const QString &text) { tellOfAlarms(text); });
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
    AlarmsDialog dialog(m_alarms->tracker().rules(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const AlarmRules rules = dialog.rules();
    m_alarms->setRules(rules);
    try {
        alarmsettings::save(rules);
    } catch (const Exception &error) {
        showErrorBox(error.message());
    }
}

void TFormVeskMonitor::alarmChanged(const AlarmEvent &event)
{
    const bool isRaised = event.state == AlarmEvent::State::Raised;
    const int raised = m_alarms->tracker().raisedCount();
    setWindowTitle(raised == 0   ? m_title
                   : raised == 1 ? m_title + QStringLiteral(" - 1 alarm")
                                 : m_title + QStringLiteral(" - %1 alarms").arg(raised));
    ui->PageControl1->setTabText(ui->PageControl1->indexOf(m_alarmsPage),
                                 raised == 0 ? QStringLiteral("Alarms")
                                             : QStringLiteral("Alarms (%1)").arg(raised));
    m_alarmsPage->alarmsChanged();
    AlarmOutlets{&m_history, m_readingLog.get(), m_mqttReadings.get(), m_alarmCommand.get()}
        .deliver(event, m_alarms->tracker().rules());
    if (event.rule < boardfields::Count) {
        const auto field = boardfields::FieldId(event.rule);
        m_historyLinks->historyChanged();
        if (auto *label = qobject_cast<BoardLabel *>(
                FindComponent(QString::fromUtf16(boardfields::info(field).name))))
            label->setAlarmed(isRaised);
    }
    if (m_notifier)
        m_notifier->notify(event, m_alarms->tracker().rules());
}

void TFormVeskMonitor::ComPortAfterOpen(QObject *)
{
    ui->ButtonStartStop->setText(QStringLiteral("Stop"));
    lastport::save(ComPort->port()); // the next start goes to the same device
    if (!m_storeFolder.isEmpty())
        useStoreFor(ComPort->port(), false); // another device: its own store
    m_freshness->portOpened();
    m_alarms->started();
    useMqttFor(ComPort->port()); // another device publishes as itself
    if (m_mqttReadings)
        m_mqttReadings->status(true);
}

void TFormVeskMonitor::ComPortAfterClose(QObject *)
{
    ui->ButtonStartStop->setText(QStringLiteral("Start"));
    m_history.interrupt(); // what was shown last held until now, not through the pause
    if (m_showTimer.isActive())
        showReceived(); // what the last deliveries brought, before the user looks
    m_freshness->portStopped();
    m_alarms->stopped();
    if (m_mqttReadings)
        m_mqttReadings->status(false);
    if (m_lossBox)
        m_lossBox->close(); // it asks for a Stop that has now happened
}

void TFormVeskMonitor::ComPortConnectionLost(QObject *, const QString &reason)
{
    m_receive->breakPendingLine();
    m_history.interrupt();
    showReceived();
    m_freshness->deviceLost();
    m_alarms->lost();
    if (m_mqttReadings)
        m_mqttReadings->status(false);
    QString text = QStringLiteral("The connection to com port %1 was lost: %2.\n"
                                  "Receiving resumes by itself when the port is back; "
                                  "press Stop to stop waiting for it.")
                       .arg(ComPort->port(), reason);
    if (m_lossBox) {
        text += QStringLiteral("\nLost %1 times since this box opened.").arg(++m_lossesInBox);
        m_lossBox->setText(displaytext::shortened(text));
        return;
    }
    m_lossesInBox = 1;
    auto *box =
        new QMessageBox(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("ConnectionLostBox"));
    box->setTextFormat(Qt::PlainText);
    box->setText(displaytext::shortened(text));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_lossBox = box;
    box->show();
}

void TFormVeskMonitor::FormCloseQuery(QObject *, bool &CanClose)
{
    if (ComPort->Connected()) {
        try {
            ComPort->Close();
        } catch (const Exception &error) {
            showErrorBox(error.message());
            ComPort->Release(); // the window goes all the same; so does the port
        }
    }
    CanClose = true;
}

void TFormVeskMonitor::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    // Closing stops monitoring, which is no all-clear: nothing is told of
    // the alarms from here on.
    m_alarms->disconnect(this);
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

#include "TComSetupFrm.h"

#include "EComPort.h"
#include "TComPort.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
const QStringList BaudRates = {"Custom", "110",    "300",    "600",   "1200",  "2400",
                               "4800",   "9600",   "14400",  "19200", "38400", "56000",
                               "57600",  "115200", "128000", "256000"};
const QStringList DataBits = {"5", "6", "7", "8"};
const QStringList StopBits = {"1", "1.5", "2"};
const QStringList Parities = {"None", "Odd", "Even", "Mark", "Space"};
const QStringList FlowChoices = {"Hardware", "Software", "None", "Custom"};

// The values the dialog sets besides the port name.
struct LineValues {
    Com::TBaudRate baudRate;
    Com::TDataBits dataBits;
    Com::TStopBits stopBits;
    TComParity parity;
    TComFlowControl flowControl;

    static LineValues of(const TComPort &port)
    {
        return {port.baudRate(), port.dataBits(), port.stopBits(), port.parity(),
                port.flowControl()};
    }
    void applyTo(TComPort &port) const
    {
        port.setBaudRate(baudRate);
        port.setDataBits(dataBits);
        port.setStopBits(stopBits);
        port.setParity(parity);
        port.setFlowControl(flowControl);
    }
};
} // namespace

FlowChoice flowChoiceOf(const TComFlowControl &flow)
{
    if (flow.ControlRTS == Com::rtsHandshake && flow.OutCTSFlow && !flow.XonXoffIn &&
        !flow.XonXoffOut)
        return FlowChoice::Hardware;
    if (flow.ControlRTS == Com::rtsDisable && !flow.OutCTSFlow && flow.XonXoffIn && flow.XonXoffOut)
        return FlowChoice::Software;
    if (flow.ControlRTS == Com::rtsDisable && !flow.OutCTSFlow && !flow.XonXoffIn &&
        !flow.XonXoffOut)
        return FlowChoice::None;
    return FlowChoice::Custom;
}

void applyFlowChoice(TComFlowControl &flow, FlowChoice choice)
{
    if (choice == FlowChoice::Custom)
        return;
    flow.ControlRTS = Com::rtsDisable;
    flow.OutCTSFlow = flow.XonXoffIn = flow.XonXoffOut = false;
    if (choice == FlowChoice::Hardware) {
        flow.ControlRTS = Com::rtsHandshake;
        flow.OutCTSFlow = true;
    } else if (choice == FlowChoice::Software) {
        flow.XonXoffIn = flow.XonXoffOut = true;
    }
}

std::function<QStringList()> TComSetupFrm::portLister = [] {
    QStringList names;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        names.append(info.portName());
    return names;
};

QStringList TComSetupFrm::systemPorts()
{
    QStringList names = portLister();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

TComSetupFrm::TComSetupFrm(const TComPort &port, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ComSetupFrm"));
    setWindowTitle(QStringLiteral("Setup"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    auto *group = new QGroupBox(QStringLiteral(" Settings "), this);
    group->setObjectName(QStringLiteral("GroupSettings"));
    auto *form = new QFormLayout(group);
    group->setLayout(form);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);

    m_port = addList(QStringLiteral("Port"), systemPorts());
    m_baudRate = addList(QStringLiteral("Baud rate"), BaudRates);
    m_dataBits = addList(QStringLiteral("Data bits"), DataBits);
    m_stopBits = addList(QStringLiteral("Stop bits"), StopBits);
    m_parity = addList(QStringLiteral("Parity"), Parities);
    m_flowControl = addList(QStringLiteral("Flow control"), FlowChoices);

    // Start on the component's values; a port the system does not list
    // leaves the port list with nothing picked.
    m_port->setCurrentIndex(
        m_port->findText(port.port(), Qt::MatchExactly | Qt::MatchCaseSensitive));
    m_baudRate->setCurrentIndex(port.baudRate());
    m_dataBits->setCurrentIndex(port.dataBits());
    m_stopBits->setCurrentIndex(port.stopBits());
    m_parity->setCurrentIndex(port.parity().Bits);
    m_flowControl->setCurrentIndex(int(flowChoiceOf(port.flowControl())));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ButtonOK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ButtonCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QComboBox *TComSetupFrm::addList(const QString &label, const QStringList &entries)
{
    auto *list = new QComboBox(this);
    list->setObjectName(QStringLiteral("Combo") + QString(label).remove(u' '));
    list->setEditable(false); // pick an entry; no typing
    list->addItems(entries);
    static_cast<QFormLayout *>(findChild<QGroupBox *>()->layout())->addRow(label, list);
    return list;
}

QString TComSetupFrm::portName() const
{
    return m_port->currentIndex() < 0 ? QString() : m_port->currentText();
}
Com::TBaudRate TComSetupFrm::baudRate() const
{
    return Com::TBaudRate(m_baudRate->currentIndex());
}
Com::TDataBits TComSetupFrm::dataBits() const
{
    return Com::TDataBits(m_dataBits->currentIndex());
}
Com::TStopBits TComSetupFrm::stopBits() const
{
    return Com::TStopBits(m_stopBits->currentIndex());
}
Com::TParityBits TComSetupFrm::parity() const
{
    return Com::TParityBits(m_parity->currentIndex());
}
FlowChoice TComSetupFrm::flowChoice() const
{
    return FlowChoice(m_flowControl->currentIndex());
}

// Lives with the dialog so the component itself needs no widgets. Applies
// the six values in order; an error stops there, with the earlier ones kept.
// A new port on an open port is closed at once and opened again once the
// other values are in, so that the reopening applies them, and only once.
void TComPort::ShowSetupDialog()
{
    TComSetupFrm dialog(*this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    bool reopen = false;
    const QString name = dialog.portName();
    if (name != port()) {
        setPort(name);
        if (Connected()) {
            Close();
            reopen = true;
        }
    }
    const LineValues before = LineValues::of(*this);
    LineValues values = before;
    values.baudRate = dialog.baudRate();
    values.dataBits = dialog.dataBits();
    values.stopBits = dialog.stopBits();
    values.parity.Bits = dialog.parity();
    applyFlowChoice(values.flowControl, dialog.flowChoice());
    values.applyTo(*this);
    if (!reopen) {
        ApplySettings();
        return;
    }
    try {
        Open();
    } catch (const EComPort &error) {
        // The new port could not be opened: that step comes before the other
        // values, which are therefore not applied. A failure while the line
        // settings reach the newly opened port comes after them: they stay.
        if (error.message().startsWith(comerror::Open))
            before.applyTo(*this);
        throw;
    }
}

#include "TComSetupFrm.h"

#include "EComPort.h"
#include "PortFinder.h"
#include "TComPort.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
// A list's entries: the caption shown and the value it stands for.
using Entries = QList<std::pair<QString, QVariant>>;

Entries baudRateEntries()
{
    Entries entries;
    for (Com::TBaudRate rate : Com::baudRates())
        entries.append({Com::baudRateCaption(rate), rate});
    return entries;
}
const Entries DataBits = {
    {"5", Com::dbFive}, {"6", Com::dbSix}, {"7", Com::dbSeven}, {"8", Com::dbEight}};
const Entries StopBits = {
    {"1", Com::sbOneStopBit}, {"1.5", Com::sbOne5StopBits}, {"2", Com::sbTwoStopBits}};
const Entries Parities = {{"None", Com::prNone},
                          {"Odd", Com::prOdd},
                          {"Even", Com::prEven},
                          {"Mark", Com::prMark},
                          {"Space", Com::prSpace}};
const Entries FlowChoices = {{"Hardware", int(FlowChoice::Hardware)},
                             {"Software", int(FlowChoice::Software)},
                             {"None", int(FlowChoice::None)},
                             {"Custom", int(FlowChoice::Custom)}};

Entries portEntries(const TComPort &port)
{
    Entries entries;
    for (const PortFinder::Choice &choice : PortFinder::choices(port.port(), port.Receiving()))
        entries.append({choice.caption, choice.port});
    return entries;
}

// Nothing is picked when no entry has the value.
void select(QComboBox *list, const QVariant &value)
{
    list->setCurrentIndex(list->findData(value));
}
int selected(const QComboBox *list)
{
    return list->currentData().toInt();
}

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

    m_port = addList(QStringLiteral("Port"), portEntries(port));
    m_baudRate = addList(QStringLiteral("Baud rate"), baudRateEntries());
    m_dataBits = addList(QStringLiteral("Data bits"), DataBits);
    m_stopBits = addList(QStringLiteral("Stop bits"), StopBits);
    m_parity = addList(QStringLiteral("Parity"), Parities);
    m_flowControl = addList(QStringLiteral("Flow control"), FlowChoices);

    // Start on the component's values; the port is listed even when the
    // system does not enumerate it, so OK never changes it unasked.
    select(m_port, port.port());
    select(m_baudRate, port.baudRate());
    select(m_dataBits, port.dataBits());
    select(m_stopBits, port.stopBits());
    select(m_parity, port.parity().Bits);
    select(m_flowControl, int(flowChoiceOf(port.flowControl())));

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

QComboBox *TComSetupFrm::addList(const QString &label,
                                 const QList<std::pair<QString, QVariant>> &entries)
{
    auto *list = new QComboBox(this);
    list->setObjectName(QStringLiteral("Combo") + QString(label).remove(u' '));
    list->setEditable(false); // pick an entry; no typing
    for (const auto &[caption, value] : entries)
        list->addItem(caption, value);
    static_cast<QFormLayout *>(findChild<QGroupBox *>()->layout())->addRow(label, list);
    return list;
}

QString TComSetupFrm::portName() const
{
    return m_port->currentData().toString(); // empty with nothing picked
}
Com::TBaudRate TComSetupFrm::baudRate() const
{
    return Com::TBaudRate(selected(m_baudRate));
}
Com::TDataBits TComSetupFrm::dataBits() const
{
    return Com::TDataBits(selected(m_dataBits));
}
Com::TStopBits TComSetupFrm::stopBits() const
{
    return Com::TStopBits(selected(m_stopBits));
}
Com::TParityBits TComSetupFrm::parity() const
{
    return Com::TParityBits(selected(m_parity));
}
FlowChoice TComSetupFrm::flowChoice() const
{
    return FlowChoice(selected(m_flowControl));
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

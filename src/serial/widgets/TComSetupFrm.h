#pragma once

#include "ComTypes.h"

#include <QDialog>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>

class QComboBox;
class TComPort;

// The flow-control choice the dialog shows, derived from four flow fields.
enum class FlowChoice { Hardware, Software, None, Custom };
FlowChoice flowChoiceOf(const TComFlowControl &flow);
// "Custom" changes nothing; the others reset the four fields, then set their row.
void applyFlowChoice(TComFlowControl &flow, FlowChoice choice);

// The serial component's settings dialog: six pick-only lists. The ports are
// PortFinder's choices: what the system enumerates, USB devices also by
// their stable names, and the component's own port.
class TComSetupFrm : public QDialog
{
    Q_OBJECT
public:
    explicit TComSetupFrm(const TComPort &port, QWidget *parent = nullptr);

    // The dialog's values; an empty port name when no port is picked.
    QString portName() const;
    Com::TBaudRate baudRate() const;
    Com::TDataBits dataBits() const;
    Com::TStopBits stopBits() const;
    Com::TParityBits parity() const;
    FlowChoice flowChoice() const;

private:
    // A pick-only list whose entries carry their values as item data.
    QComboBox *addList(const QString &label, const QList<std::pair<QString, QVariant>> &entries);

    QComboBox *m_port;
    QComboBox *m_baudRate;
    QComboBox *m_dataBits;
    QComboBox *m_stopBits;
    QComboBox *m_parity;
    QComboBox *m_flowControl;
};

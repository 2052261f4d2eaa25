/*
 * Turns a set of alarm rules into widgets and reads the edited set back out of them. The
 * constructor fills the form from the rules it is given and never changes those; rules() builds a
 * new set from the widgets at each call. It shares with accept() the rows in m_bands, indexed by
 * field id, where a field without a band has null widgets. accept() stands between the OK button
 * and the closing of the dialog, so only an accepted dialog is sure to hold switched-on bands with
 * low below high.
 */
#include "AlarmsDialog.h"

#include "AlarmText.h"
#include "PlainTextBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace
{
// The bounds the ini file accepts: a tenth of a second to a week.
QDoubleSpinBox *secondsBox(const QString &name, qint64 ms, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    // The range and the decimals must come before setValue(), which clamps and rounds to them:
    // under a spin box's default maximum of 99.99, a rule of 600000 ms (600 s) would show as
    // 99.99.
    box->setRange(0.1, 7 * 24 * 3600);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" s"));
    box->setValue(double(ms) / 1000);
    return box;
}

QDoubleSpinBox *bandBox(const QString &name, double value, const QString &unit, QWidget *parent)
{
    auto *box = new QDoubleSpinBox(parent);
    box->setObjectName(name);
    // Set before the value for the same reason: the default minimum is 0, so a low edge of -5
    // would turn into 0.
    box->setRange(-100, 200);
    box->setDecimals(1);
    box->setSuffix(unit);
    box->setValue(value);
    return box;
}
} // namespace

AlarmsDialog::AlarmsDialog(const AlarmRules &rules, QWidget *parent)
    : QDialog(parent), m_rules(rules)
{
    setObjectName(QStringLiteral("AlarmsDialog"));
    setWindowTitle(QStringLiteral("Alarms"));
    auto *layout = new QVBoxLayout(this);

    auto *readings = new QGroupBox(QStringLiteral("Readings outside their band"), this);
    auto *readingsLayout = new QVBoxLayout(readings);
    auto *scroll = new QScrollArea(readings);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *table = new QWidget(scroll);
    auto *grid = new QGridLayout(table);
    grid->addWidget(new QLabel(QStringLiteral("Low"), table), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("High (outside from)"), table), 0, 2);
    // Row 0 holds the column heads. The grid row is counted apart from the field id, so that
    // fields skipped for want of a band leave no empty rows.
    int line = 1;
    for (int id = 0; id < boardfields::Count; ++id) {
        const boardfields::FieldInfo &field = boardfields::info(boardfields::FieldId(id));
        // The row in m_bands keeps its null pointers here, and rules() and accept() tell by them
        // that there is nothing to read.
        if (!field.band)
            continue;
        const QString name = QString::fromUtf16(field.name);
        const QString unit = QString::fromUtf16(field.unit);
        const AlarmRules::BandRule &rule = rules.bands[std::size_t(id)];
        BandRow &row = m_bands[std::size_t(id)];
        row.on = new QCheckBox(alarmtext::title(id), table);
        row.on->setObjectName(QStringLiteral("ChbAlarm") + name);
        row.on->setChecked(rule.on);
        row.low = bandBox(QStringLiteral("EdtLow") + name, rule.band.low, unit, table);
        row.high = bandBox(QStringLiteral("EdtHigh") + name, rule.band.high, unit, table);
        for (QDoubleSpinBox *edge : {row.low, row.high}) {
            // toggled() comes only when the switch changes, so the state the dialog opens with has
            // to be set by hand.
            edge->setEnabled(rule.on);
            connect(row.on, &QCheckBox::toggled, edge, &QWidget::setEnabled);
        }
        grid->addWidget(row.on, line, 0);
        grid->addWidget(row.low, line, 1);
        grid->addWidget(row.high, line, 2);
        ++line;
    }
    scroll->setWidget(table);
    readingsLayout->addWidget(scroll);
    auto *timing = new QFormLayout;
    m_delay = secondsBox(QStringLiteral("EdtAlarmDelay"), rules.delayMs, readings);
    m_clear = secondsBox(QStringLiteral("EdtAlarmClear"), rules.clearMs, readings);
    timing->addRow(QStringLiteral("Raise after, outside the band:"), m_delay);
    timing->addRow(QStringLiteral("Clear after, back inside:"), m_clear);
    readingsLayout->addLayout(timing);
    // The stretch gives spare height to the readings, whose table scrolls, while the device box
    // keeps its own.
    layout->addWidget(readings, 1);

    auto *device = new QGroupBox(QStringLiteral("The device"), this);
    auto *deviceLayout = new QGridLayout(device);
    m_silentOn = new QCheckBox(QStringLiteral("Silent: no report line for"), device);
    m_silentOn->setObjectName(QStringLiteral("ChbAlarmSilent"));
    m_silentOn->setChecked(rules.silentOn);
    m_silentAfter = secondsBox(QStringLiteral("EdtSilentAfter"), rules.silentMs, device);
    m_silentAfter->setEnabled(rules.silentOn);
    connect(m_silentOn, &QCheckBox::toggled, m_silentAfter, &QWidget::setEnabled);
    m_lostOn = new QCheckBox(QStringLiteral("Lost: the port went away"), device);
    m_lostOn->setObjectName(QStringLiteral("ChbAlarmLost"));
    m_lostOn->setChecked(rules.lostOn);
    deviceLayout->addWidget(m_silentOn, 0, 0);
    deviceLayout->addWidget(m_silentAfter, 0, 1);
    deviceLayout->addWidget(m_lostOn, 1, 0, 1, 2);
    layout->addWidget(device);

    auto *buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    // OK goes through the override below, which may leave the dialog open; Cancel closes it
    // unchecked.
    connect(buttons, &QDialogButtonBox::accepted, this, &AlarmsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &AlarmsDialog::reject);
    layout->addWidget(buttons);
    resize(500, 580);
}

// Makes no check of its own: asked before accept() has passed, it can return a switched-on band
// whose low is not below its high.
AlarmRules AlarmsDialog::rules() const
{
    // Starting from the rules the dialog was opened with keeps whatever has no widget here, such
    // as the entries of fields without a band.
    AlarmRules rules = m_rules;
    for (std::size_t id = 0; id < m_bands.size(); ++id) {
        const BandRow &row = m_bands[id];
        if (!row.on)
            continue;
        rules.bands[id].on = row.on->isChecked();
        // The edges are read even when the switch is off, as a disabled box still holds its value:
        // a band switched off keeps its numbers for when it is switched on again.
        rules.bands[id].band = {row.low->value(), row.high->value()};
    }
    rules.delayMs = qint64(m_delay->value() * 1000);
    rules.clearMs = qint64(m_clear->value() * 1000);
    rules.silentOn = m_silentOn->isChecked();
    rules.silentMs = qint64(m_silentAfter->value() * 1000);
    rules.lostOn = m_lostOn->isChecked();
    return rules;
}

void AlarmsDialog::accept()
{
    for (std::size_t id = 0; id < m_bands.size(); ++id) {
        const BandRow &row = m_bands[id];
        // Equal edges are refused too: 20.0 and 20.0 fail, 20.0 and 20.1 pass. A band that is
        // switched off is not checked, so its edges may be in any order.
        if (row.on && row.on->isChecked() && row.low->value() >= row.high->value()) {
            showPlainTextBox(this, QMessageBox::Warning,
                             QStringLiteral("The band of %1 must have its low below its high.")
                                 .arg(alarmtext::title(int(id))));
            row.low->setFocus();
            // Leaving without QDialog::accept() keeps the dialog open with all edits in place.
            // Only the first bad band is told; the next one shows at the next OK.
            return;
        }
    }
    QDialog::accept();
}

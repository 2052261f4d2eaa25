#pragma once

#include "AlarmTracker.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QDoubleSpinBox;

// "Alarms": the rules to edit, each banded reading with its switch and band,
// the delay and the clearing hold, and the device rules. OK is refused, with
// a box that says why, while a band's low is not below its high.
class AlarmsDialog : public QDialog
{
    Q_OBJECT
public:
    AlarmsDialog(const AlarmRules &rules, QWidget *parent = nullptr);

    AlarmRules rules() const;

    void accept() override;

private:
    struct BandRow {
        QCheckBox *on = nullptr;
        QDoubleSpinBox *low = nullptr;
        QDoubleSpinBox *high = nullptr;
    };
    AlarmRules m_rules;
    std::array<BandRow, boardfields::Count> m_bands{};
    QDoubleSpinBox *m_delay;
    QDoubleSpinBox *m_clear;
    QCheckBox *m_silentOn;
    QDoubleSpinBox *m_silentAfter;
    QCheckBox *m_lostOn;
};

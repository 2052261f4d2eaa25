#pragma once

#include <QWidget>

class AlarmTracker;
class QLabel;
class QTreeWidget;

// The "Alarms" page beside the board's: the alarms raised now (which
// reading, since when, its newest value), what the desktop's notifications
// or the alarm command could not do, and the way to the rules.
class AlarmsPage : public QWidget
{
    Q_OBJECT
public:
    AlarmsPage(const AlarmTracker &alarms, QWidget *parent = nullptr);

    // An alarm was raised or cleared: the list is made anew.
    void alarmsChanged();
    // New readings were shown: the values follow, while the page is seen.
    void refreshValues();
    // What the notifications or the alarm command could not do.
    void tell(const QString &text);

signals:
    void rulesAsked();

private:
    const AlarmTracker &m_alarms;
    QLabel *m_state;
    QTreeWidget *m_list;
    QLabel *m_told;
};

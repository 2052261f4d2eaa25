/*
 * Shows the alarms raised now, read from the tracker, with a few lines of trouble below them.
 * alarmsChanged() rebuilds the list and has to be called after a raise or a clear; refreshValues()
 * only rewrites the values of the rows already there. tell() keeps its own text, which neither of
 * them touches.
 */
#include "AlarmsPage.h"

#include "AlarmText.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{
// The text is made from an event, so one is put together with just the rule and its last value;
// the other members keep their defaults.
QString valueOf(const AlarmTracker &alarms, int rule)
{
    AlarmEvent event;
    event.rule = rule;
    event.value = alarms.lastValue(rule);
    return alarmtext::value(event);
}
} // namespace

AlarmsPage::AlarmsPage(const AlarmTracker &alarms, QWidget *parent)
    : QWidget(parent), m_alarms(alarms)
{
    setObjectName(QStringLiteral("TabAlarms"));
    auto *layout = new QVBoxLayout(this);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("LblAlarmsState"));
    layout->addWidget(m_state);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("ListAlarms"));
    m_list->setHeaderLabels(
        {QStringLiteral("Alarm"), QStringLiteral("Since"), QStringLiteral("Value")});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(m_list, 1);
    m_told = new QLabel(this);
    m_told->setObjectName(QStringLiteral("LblAlarmTrouble"));
    m_told->setTextFormat(Qt::PlainText);
    m_told->setWordWrap(true);
    m_told->hide();
    layout->addWidget(m_told);
    auto *buttons = new QHBoxLayout;
    auto *rules = new QPushButton(QStringLiteral("Rules..."), this);
    rules->setObjectName(QStringLiteral("BtnAlarmRules"));
    connect(rules, &QPushButton::clicked, this, &AlarmsPage::rulesAsked);
    buttons->addWidget(rules);
    buttons->addStretch();
    layout->addLayout(buttons);
    // Comes last because it writes to both the list and the state label, and shows alarms already
    // raised when the page is made.
    alarmsChanged();
}

void AlarmsPage::alarmsChanged()
{
    m_list->clear();
    for (int rule = 0; rule < AlarmRules::Count; ++rule) {
        if (!m_alarms.isRaised(rule))
            continue;
        auto *item = new QTreeWidgetItem(m_list);
        // Rows hold raised rules only, so a row's index is not its rule: with rules 2 and 5 raised
        // they are rows 0 and 1. refreshValues() finds the rule by this number.
        item->setData(0, Qt::UserRole, rule);
        item->setText(0, alarmtext::title(rule));
        item->setText(1, QDateTime::fromMSecsSinceEpoch(m_alarms.raisedSince(rule))
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(2, valueOf(m_alarms, rule));
    }
    m_state->setText(m_list->topLevelItemCount() == 0 ? QStringLiteral("No alarm is raised.")
                                                      : QStringLiteral("Raised now:"));
}

void AlarmsPage::refreshValues()
{
    // A hidden page skips the work and keeps its old values until a later call finds it visible or
    // the list is rebuilt.
    if (!isVisible())
        return;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        item->setText(2, valueOf(m_alarms, item->data(0, Qt::UserRole).toInt()));
    }
}

void AlarmsPage::tell(const QString &text)
{
    // Each kind of trouble is told once: a few lines at most.
    QStringList lines = m_told->text().isEmpty() ? QStringList() : m_told->text().split(u'\n');
    lines << text;
    // Keeps the last four entries: with five, mid(1) drops the oldest. A text with line breaks
    // counts as one entry now, but as several at the next call, which splits the label again.
    m_told->setText(lines.mid(std::max<qsizetype>(0, lines.size() - 4)).join(u'\n'));
    m_told->show();
}

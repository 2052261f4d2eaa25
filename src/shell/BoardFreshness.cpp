/*
 * Decides when the board's readings are drawn dimmed and answers tooltips for the page and its
 * child widgets. Port events and shown deliveries steer one single-shot timer; once the silence is
 * long enough, or at once on a stop or a lost device, the labels are marked stale. Nothing here
 * takes the mark off again: BoardLabel::setCaption does when a report writes the label. Labels and
 * filtered widgets are gathered once at construction, so the board must be built before.
 */
#include "BoardFreshness.h"

#include "BoardLabel.h"

#include <QHelpEvent>
#include <QLocale>
#include <QToolTip>

BoardFreshness::BoardFreshness(QWidget *boardPage, BoardUpdates &updates)
    : QObject(boardPage), m_page(boardPage), m_updates(updates),
      m_labels(boardPage->findChildren<BoardLabel *>())
{
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &BoardFreshness::silenceCheck);
    m_page->installEventFilter(this);
    for (QWidget *child : m_page->findChildren<QWidget *>())
        child->installEventFilter(this);
}

void BoardFreshness::deliveryShown()
{
    // Taking the flag also resets it, so a delivery without a report leaves the last report's time
    // and the silence as they were.
    if (!m_updates.takeReported())
        return;
    m_lastReport = QDateTime::currentDateTime();
    m_sinceReport.start();
    // A running timer is left alone, since silenceCheck makes up the difference; one that has run
    // out or was stopped by a lost device starts here.
    if (m_open && !m_silence.isActive())
        m_silence.start(m_silenceMs);
}

void BoardFreshness::portOpened()
{
    m_open = true;
    m_silence.start(m_silenceMs);
}

void BoardFreshness::portStopped()
{
    m_open = false;
    m_silence.stop();
    dim();
}

void BoardFreshness::deviceLost()
{
    m_silence.stop(); // armed again by the first report after it is back
    dim();
}

// One timer for the whole run: when it fires early (reports came since it
// was armed) it waits for the rest of the silence from the last report.
void BoardFreshness::silenceCheck()
{
    if (!m_open)
        return;
    // With no report yet the whole silence counts as passed. At 10000 ms, a report 4000 ms ago
    // gives another wait of 6000 ms.
    const qint64 quietFor = m_sinceReport.isValid() ? m_sinceReport.elapsed() : m_silenceMs;
    if (quietFor < m_silenceMs) {
        m_silence.start(int(m_silenceMs - quietFor));
        return;
    }
    dim();
}

void BoardFreshness::dim()
{
    for (BoardLabel *label : m_labels)
        label->setStale(true);
    // No delivery may follow to end the batch, so the dimming is shown now.
    m_updates.showAll();
}

QString BoardFreshness::describe() const
{
    if (!m_lastReport.isValid())
        return QStringLiteral("No report received yet.");
    const bool dimmed = std::any_of(m_labels.begin(), m_labels.end(),
                                    [](const BoardLabel *label) { return label->isStale(); });
    const QString when =
        QLocale().toString(m_lastReport, QStringLiteral("ddd d MMM yyyy HH:mm:ss"));
    if (!dimmed)
        return QStringLiteral("Last report: %1.").arg(when);
    // Stale: since when, in words a glance takes in, the date only when it
    // is not today.
    const QDateTime now = QDateTime::currentDateTime();
    const QString since =
        m_lastReport.date() == now.date()
            ? m_lastReport.toString(QStringLiteral("HH:mm:ss"))
            : QLocale().toString(m_lastReport, QStringLiteral("ddd d MMM yyyy HH:mm:ss"));
    // The wall clock may have been set back since the report, hence the floor of 0 seconds.
    return QStringLiteral("No report since %1 (%2). Dimmed readings are older than that: "
                          "they come back at the next report.")
        .arg(since, age(std::max<qint64>(0, m_lastReport.secsTo(now))));
}

QString BoardFreshness::age(qint64 seconds)
{
    // Each unit holds until two of the next: 119 gives "119 s", 120 gives "2 min", 7200 gives "2
    // h".
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 120 * 60)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 48 * 3600)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 days").arg(seconds / 86400);
}

bool BoardFreshness::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    const QString own = widget == m_page ? QString() : widget->toolTip();
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                       own.isEmpty() ? describe() : describe() + u'\n' + own, widget);
    return true;
}

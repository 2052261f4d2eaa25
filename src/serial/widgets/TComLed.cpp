#include "TComLed.h"

#include "TComPort.h"

#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>
#include <QTimerEvent>

namespace
{
QColor litColor(Com::TLedKind kind)
{
    switch (kind) {
    case Com::lkRedLight:
        return QColor(255, 32, 32);
    case Com::lkGreenLight:
        return QColor(32, 230, 32);
    case Com::lkBlueLight:
        return QColor(48, 96, 255);
    case Com::lkYellowLight:
        return QColor(255, 230, 0);
    case Com::lkPurpleLight:
        return QColor(200, 64, 255);
    }
    return Qt::red;
}
} // namespace

TComLed::TComLed(QWidget *parent) : QWidget(parent)
{
    // Paints its own background: a flash then repaints only the lamp, not
    // the bar behind it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TComLed::~TComLed()
{
    setComPort(nullptr);
}

void TComLed::setKind(Com::TLedKind kind)
{
    m_kind = kind;
    update();
}

void TComLed::setComPort(TComPort *port)
{
    if (m_port == port)
        return;
    if (m_port)
        m_port->unlinkLed(this);
    m_port = port;
    if (m_port)
        m_port->linkLed(this);
}

void TComLed::setLampState(Com::TLedState state)
{
    if (!holdsLight())
        return light(state);
    m_wanted = state == Com::lsOn;
    if (m_wanted) {
        m_litAt.start();
        if (m_holdTimer) {
            killTimer(m_holdTimer);
            m_holdTimer = 0;
        }
        return light(Com::lsOn);
    }
    const qint64 litFor = m_litAt.isValid() ? m_litAt.elapsed() : HoldMs;
    if (litFor >= HoldMs || !isVisible())
        return light(Com::lsOff);
    if (!m_holdTimer) // the light goes out when its time is up
        m_holdTimer = startTimer(int(HoldMs - litFor), Qt::PreciseTimer);
}

void TComLed::light(Com::TLedState state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (isVisible())
        repaint(lightRect()); // synchronous: paints now, processes no other event
}

void TComLed::hideEvent(QHideEvent *event)
{
    // Nobody sees a hidden lamp: it takes its signal's state at once.
    if (m_holdTimer) {
        killTimer(m_holdTimer);
        m_holdTimer = 0;
        light(m_wanted ? Com::lsOn : Com::lsOff);
    }
    QWidget::hideEvent(event);
}

void TComLed::ring()
{
    if (m_ringTimer)
        return;
    light(Com::lsOn);
    m_ringTimer = startTimer(m_ringDuration, Qt::PreciseTimer);
}

void TComLed::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_holdTimer) {
        killTimer(m_holdTimer);
        m_holdTimer = 0;
        if (!m_wanted)
            light(Com::lsOff);
        return;
    }
    if (event->timerId() != m_ringTimer)
        return QWidget::timerEvent(event);
    killTimer(m_ringTimer);
    m_ringTimer = 0;
    light(Com::lsOff);
}

QRect TComLed::lightRect() const
{
    return QRect(width() / 2 - 8, height() / 2 - 8, 17, 17); // the light and its rim
}

// The lit and unlit images are drawn once and kept: a lamp that flashes on
// every delivery then costs one small copy per change.
const QPixmap &TComLed::image(Com::TLedState state)
{
    const qreal ratio = devicePixelRatioF();
    const Look look{m_kind, size(), ratio, palette().color(QPalette::Window).rgba()};
    if (!(look == m_imagesLook)) {
        m_imagesLook = look;
        for (Com::TLedState each : {Com::lsOff, Com::lsOn}) {
            QPixmap &drawn = m_images[each == Com::lsOn];
            drawn = QPixmap(size() * ratio);
            drawn.setDevicePixelRatio(ratio);
            drawn.fill(palette().color(QPalette::Window));
            QPainter painter(&drawn);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF light(width() / 2.0 - 7.5, height() / 2.0 - 7.5, 15, 15);
            const QColor base = litColor(m_kind);
            const QColor centre = each == Com::lsOn ? base.lighter(150) : base.darker(260);
            const QColor edge = each == Com::lsOn ? base : base.darker(400);
            QRadialGradient gradient(light.center() - QPointF(2, 2), 9);
            gradient.setColorAt(0, centre);
            gradient.setColorAt(1, edge);
            painter.setPen(QPen(QColor(64, 64, 64), 1));
            painter.setBrush(gradient);
            painter.drawEllipse(light.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    return m_images[state == Com::lsOn];
}

void TComLed::paintEvent(QPaintEvent *)
{
    QPainter(this).drawPixmap(0, 0, image(m_state)); // clipped to what needs painting
}

#pragma once

#include "SignalLamp.h"

#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "TComPort.h"

// A signal lamp: a 15 x 15 lit or unlit light of its colour, centred in a
// 25 x 25 area. Only the serial component it is linked to switches it.
class TComLed : public QWidget, public SignalLamp
{
    Q_OBJECT
    Q_PROPERTY(Com::TLedSignal LedSignal READ ledSignal WRITE setLedSignal)
    Q_PROPERTY(Com::TLedKind Kind READ kind WRITE setKind)
    Q_PROPERTY(int RingDuration READ ringDuration WRITE setRingDuration)
    Q_PROPERTY(Com::TLedState State READ state)
public:
    explicit TComLed(QWidget *parent = nullptr);
    ~TComLed() override;

    Com::TLedSignal ledSignal() const { return m_signal; }
    void setLedSignal(Com::TLedSignal signal) { m_signal = signal; }
    Com::TLedKind kind() const { return m_kind; }
    void setKind(Com::TLedKind kind);
    int ringDuration() const { return m_ringDuration; }
    void setRingDuration(int milliseconds) { m_ringDuration = milliseconds; }
    Com::TLedState state() const { return m_state; }

    TComPort *comPort() const { return m_port; }
    void setComPort(TComPort *port);

    Com::TLedSignal lampSignal() const override { return m_signal; }
    // Draws the change at once, without handling any other event. An
    // activity lamp (Rx, Tx, the modem lines) stays lit at least HoldMs after
    // it was last lit: a flash shorter than a frame is a lamp nobody sees.
    void setLampState(Com::TLedState state) override;
    static constexpr int HoldMs = 100;
    void ring() override;

    QSize sizeHint() const override { return {25, 25}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // Only the light changes with the state: a change repaints just that, and
    // so never a caption that overlaps the lamp's edge.
    QRect lightRect() const;
    void light(Com::TLedState state);
    bool holdsLight() const { return m_signal != Com::lsConn && m_signal != Com::lsRing; }
    const QPixmap &image(Com::TLedState state);

    struct Look {
        Com::TLedKind kind = Com::lkRedLight;
        QSize size;
        qreal ratio = 0;
        QRgb background = 0;
        bool operator==(const Look &) const = default;
    };
    Look m_imagesLook;
    QPixmap m_images[2]; // unlit, lit
    QPointer<TComPort> m_port;
    Com::TLedSignal m_signal = Com::lsConn;
    Com::TLedKind m_kind = Com::lkRedLight;
    Com::TLedState m_state = Com::lsOff;
    int m_ringDuration = 1000;
    int m_ringTimer = 0;
    int m_holdTimer = 0;
    QElapsedTimer m_litAt;
    bool m_wanted = false; // the signal's own state while the light is held
};

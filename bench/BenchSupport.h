#pragma once

#include "AppFont.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QWidget>
#include <QtGlobal>

// Benchmarks run headless unless a platform is asked for (QT_QPA_PLATFORM=xcb
// under xvfb-run, say). Call before the application object exists.
inline void runOffscreenUnlessAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The application as the monitor sets it up (its font), headless unless asked.
class BenchApplication : public QApplication
{
public:
    BenchApplication(int &argc, char **argv) : QApplication((runOffscreenUnlessAsked(), argc), argv)
    {
        installApplicationFont(*this);
    }
};

// Board and console frames: flushes of the window's backing store, told apart
// from the Rx lamp's own, which it paints at once on every delivery.
class FrameCounter : public QObject
{
public:
    explicit FrameCounter(QWidget &window) : m_lamp(window.findChild<QWidget *>("ComLed6"))
    {
        window.installEventFilter(this);
        m_lamp->installEventFilter(this);
    }

    int boardFrames() const { return m_flushes - m_lampPaints; }
    int lampPaints() const { return m_lampPaints; }
    void reset() { m_flushes = m_lampPaints = 0; }

    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && object != m_lamp)
            ++m_flushes;
        if (object == m_lamp && event->type() == QEvent::Paint)
            ++m_lampPaints;
        return false;
    }

private:
    QWidget *m_lamp;
    int m_flushes = 0;
    int m_lampPaints = 0;
};

#pragma once

#include "Exception.h"
#include "FrmVeskMonitor.h"
#include "TComPort.h"

#include <cstdio>

#include "AppFont.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QWidget>
#include <QtGlobal>

#include <unistd.h>

// Resident memory of this process, in MiB (what the system holds for it,
// not what the program thinks it uses).
inline double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1048576.0
               : 0;
}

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

// Opens the window's port as Start does, but a failure ends the benchmark
// with its message instead of a box that nobody is there to close.
inline bool startListening(TFormVeskMonitor &window, const QString &port)
{
    window.ComPort->setPort(port);
    try {
        window.ComPort->Open();
        return true;
    } catch (const Exception &error) {
        std::fprintf(stderr, "Start failed: %s\n", qUtf8Printable(error.message()));
        return false;
    }
}

#pragma once

#include <QByteArray>
#include <QtGlobal>

// Benchmarks run headless unless a platform is asked for (QT_QPA_PLATFORM=xcb
// under xvfb-run, say). Call before the application object exists.
inline void runOffscreenUnlessAsked()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

#pragma once

#include <QStringList>

class QCoreApplication;

namespace headless
{
// Whether the command line asks for the window-less recorder.
bool isAsked(const QStringList &arguments);
// Runs the recorder until SIGTERM, SIGINT or SIGHUP; returns the exit code.
int run(QCoreApplication &app);
} // namespace headless

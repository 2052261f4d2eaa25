// For systems whose service managers have no readiness or watchdog protocol
// of this kind: the recorder runs the same, with nothing to tell.
#include "ServiceNotifier.h"

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent) {}

void ServiceNotifier::ready() {}

void ServiceNotifier::stopping() {}

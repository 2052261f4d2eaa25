// For systems whose service managers have no readiness or watchdog protocol
// of this kind: the recorder runs the same, with nothing to tell.
#include "ServiceNotifier.h"

#include <cstdio>

ServiceNotifier::~ServiceNotifier() = default;

ServiceNotifier::ServiceNotifier(QObject *parent) : QObject(parent) {}

void ServiceNotifier::ready() {}

void ServiceNotifier::stopping() {}

void ServiceNotifier::finished(int) {}

void ServiceNotifier::tell(const QString &said)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(said));
    std::fflush(stderr);
}

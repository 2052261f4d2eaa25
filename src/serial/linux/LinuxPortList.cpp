// On Linux Qt Serial Port reads the ports from sysfs (udev), with the USB
// device's maker and product.
#include "PortFinder.h"

#include <QSerialPortInfo>

QList<PortFinder::SystemPort> PortFinder::systemPorts()
{
    QList<SystemPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.append({info.portName(), info.systemLocation(), info.manufacturer(),
                      info.description(), info.hasVendorIdentifier()});
    return ports;
}

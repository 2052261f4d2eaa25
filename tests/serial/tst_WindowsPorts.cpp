// The ports as Windows names, lists and refuses them: what Start says for a
// port that is not there or is no serial port, and the port list read from
// a registry key laid out as the drivers lay out theirs (a key of the test's
// own under HKEY_CURRENT_USER, so it needs no administrator).
#include "EComPort.h"
#include "RegistryPorts.h"
#include "TComPort.h"

#include <QScopeGuard>
#include <QTest>

#include <windows.h>

namespace
{
const wchar_t TestKey[] = L"Software\\VeskMonitorTests\\SERIALCOMM";

QString openMessage(const QString &name)
{
    TComPort port;
    port.setPort(name);
    try {
        port.Open();
        port.Close();
        return {};
    } catch (const EComPort &error) {
        return error.message();
    }
}

void writeValue(const wchar_t *name, DWORD type, const QByteArray &data)
{
    QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, TestKey, name, type, data.constData(),
                             DWORD(data.size())),
             LONG(ERROR_SUCCESS));
}

QByteArray wide(const QString &text)
{
    const QString terminated = text + QChar(0);
    return QByteArray(reinterpret_cast<const char *>(terminated.utf16()), terminated.size() * 2);
}
} // namespace

class tst_WindowsPorts : public QObject
{
    Q_OBJECT
private slots:
    void init() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VeskMonitorTests"); }
    void cleanup() { init(); }

    void shouldRefuseWithTheWindowsErrorAndPlainWords_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such port") << "COM199"
                                      << "Unable to open com port (Error: 2)\nThere is no port "
                                         "COM199 on this system: pick the device's port under "
                                         "Settings.";
        QTest::newRow("no such port, as a path")
            << "\\\\.\\COM199"
            << "Unable to open com port (Error: 2)\nThere is no port COM199 on this system: pick "
               "the device's port under Settings.";
        // A character device that is no port: its settings cannot be read.
        QTest::newRow("a device, not a port")
            << "NUL"
            << "Unable to open com port (Error: 1)\nNUL is no serial port: pick the device's port "
               "under Settings.";
    }
    void shouldRefuseWithTheWindowsErrorAndPlainWords()
    {
        QFETCH(QString, port);
        QFETCH(QString, message);
        QCOMPARE(openMessage(port), message);
    }

    void shouldReadThePortsTheDriversList()
    {
        writeValue(L"\\Device\\Serial0", REG_SZ, wide(QStringLiteral("COM1")));
        writeValue(L"\\Device\\USBSER000", REG_SZ, wide(QStringLiteral("COM12")));
        writeValue(L"\\Device\\VCP0", REG_SZ, wide(QStringLiteral("COM4")));
        writeValue(L"\\Device\\Broken", REG_DWORD, QByteArray(4, '\1')); // not a name: passed over
        writeValue(L"\\Device\\Empty", REG_SZ, wide(QString()));
        QList<registryports::Listed> listed = registryports::read(HKEY_CURRENT_USER, TestKey);
        std::sort(listed.begin(), listed.end(),
                  [](const auto &a, const auto &b) { return a.port < b.port; });
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed[0].port, QStringLiteral("COM1"));
        QCOMPARE(listed[0].device, QStringLiteral("\\Device\\Serial0"));
        QCOMPARE(listed[1].port, QStringLiteral("COM12"));
        QCOMPARE(listed[2].port, QStringLiteral("COM4"));
    }

    void shouldReadNoPortsWithoutTheKey()
    {
        QVERIFY(registryports::read(HKEY_CURRENT_USER, TestKey).isEmpty());
    }

    void shouldOfferEachPortWithTheDeviceManagersWords()
    {
        const QList<registryports::Listed> listed{{"\\Device\\VCP0", "COM4"},
                                                  {"\\Device\\USBSER000", "COM12"},
                                                  {"\\Device\\Serial0", "COM1"}};
        const QHash<QString, registryports::Description> descriptions{
            {"COM4", {"FTDI", "USB Serial Port (COM4)", true}},
            {"COM1", {"(Standard port types)", "Communications Port (COM1)", false}}};
        const QList<PortFinder::SystemPort> ports = registryports::combine(listed, descriptions);
        QCOMPARE(ports.size(), 3);
        QCOMPARE(ports[0].name, QStringLiteral("COM4"));
        QCOMPARE(ports[0].location, QStringLiteral("COM4"));
        QCOMPARE(ports[0].maker, QStringLiteral("FTDI"));
        QCOMPARE(ports[0].product, QStringLiteral("USB Serial Port")); // its COM name once
        QVERIFY(ports[0].usb);
        // The standard USB CDC driver's port, which the device manager did not describe.
        QCOMPARE(ports[1].product, QString());
        QVERIFY(ports[1].usb);
        QVERIFY(!ports[2].usb);
        QCOMPARE(ports[2].product, QStringLiteral("Communications Port"));
    }

    // What Settings lists, and which port a start without one takes.
    void shouldListChoicesAndTheSoleUsbDevice()
    {
        writeValue(L"\\Device\\Serial0", REG_SZ, wide(QStringLiteral("COM1")));
        writeValue(L"\\Device\\USBSER000", REG_SZ, wide(QStringLiteral("COM7")));
        const auto restore = qScopeGuard([] { PortFinder::enumerate = &PortFinder::systemPorts; });
        PortFinder::enumerate = [] {
            return registryports::combine(registryports::read(HKEY_CURRENT_USER, TestKey), {});
        };
        const QList<PortFinder::Choice> choices = PortFinder::choices(QStringLiteral("COM4"));
        QCOMPARE(choices.size(), 3);
        QCOMPARE(choices[0].port, QStringLiteral("COM4")); // the remembered one, first
        // A port neither listed nor known to the system; the same open and
        // receiving (a driver that lists nothing): there all the same.
        QCOMPARE(PortFinder::choices(QStringLiteral("COM199"))[0].caption,
                 QStringLiteral("COM199 (not present)"));
        QCOMPARE(PortFinder::choices(QStringLiteral("COM199"), true)[0].caption,
                 QStringLiteral("COM199"));
        QCOMPARE(choices[1].port, QStringLiteral("COM1"));
        QCOMPARE(choices[2].port, QStringLiteral("COM7"));
        QCOMPARE(PortFinder::soleUsbDevice(), QStringLiteral("COM7"));
    }
};

QTEST_GUILESS_MAIN(tst_WindowsPorts)
#include "tst_WindowsPorts.moc"

#pragma once

#include "ComTypes.h"
#include "SerialBackend.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SignalLamp;

// The serial port component. It opens the port with its settings, runs an
// event thread while the port is open and hands what the port did to the
// user-interface thread, one delivery at a time: the next delivery is handed
// over only after the previous one's handlers have returned. The thread never
// waits for a delivery; it drains the port into the component's receive
// queue, so a busy window or an open message box cannot make the system's
// small tty buffer overflow, up to ReceiveQueueLimit: beyond it the thread
// stops reading and the system's flow control holds the device back. Each
// delivery offers at most DeliverySlice bytes, so a backlog never holds the
// window up for long.
class TComPort : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Port READ port WRITE setPort)
    Q_PROPERTY(Com::TBaudRate BaudRate READ baudRate WRITE setBaudRate)
    Q_PROPERTY(int CustomBaudRate READ customBaudRate WRITE setCustomBaudRate)
    Q_PROPERTY(Com::TDataBits DataBits READ dataBits WRITE setDataBits)
    Q_PROPERTY(Com::TStopBits StopBits READ stopBits WRITE setStopBits)
    Q_PROPERTY(TComParity Parity READ parity WRITE setParity)
    Q_PROPERTY(TComFlowControl FlowControl READ flowControl WRITE setFlowControl)
    Q_PROPERTY(TComTimeouts Timeouts READ timeouts WRITE setTimeouts)
    Q_PROPERTY(bool DiscardNull READ discardNull WRITE setDiscardNull)
    Q_PROPERTY(bool Connected READ Connected)

public:
    static constexpr qsizetype ReceiveQueueLimit = 1 << 20;
    static constexpr qsizetype DeliverySlice = 128 * 1024;

    explicit TComPort(QObject *parent = nullptr,
                      std::unique_ptr<SerialBackend> backend = createPlatformSerialBackend());
    ~TComPort() override; // closes an open port first

    QString port() const { return m_port; }
    void setPort(const QString &name) { m_port = name; }
    Com::TBaudRate baudRate() const { return m_baudRate; }
    void setBaudRate(Com::TBaudRate rate) { m_baudRate = rate; }
    int customBaudRate() const { return m_customBaudRate; }
    void setCustomBaudRate(int bitsPerSecond) { m_customBaudRate = bitsPerSecond; }
    Com::TDataBits dataBits() const { return m_dataBits; }
    void setDataBits(Com::TDataBits bits) { m_dataBits = bits; }
    Com::TStopBits stopBits() const { return m_stopBits; }
    void setStopBits(Com::TStopBits bits) { m_stopBits = bits; }
    TComParity parity() const { return m_parity; }
    void setParity(const TComParity &parity) { m_parity = parity; }
    TComFlowControl flowControl() const { return m_flowControl; }
    void setFlowControl(const TComFlowControl &flow) { m_flowControl = flow; }
    TComTimeouts timeouts() const { return m_timeouts; }
    void setTimeouts(const TComTimeouts &timeouts) { m_timeouts = timeouts; }
    bool discardNull() const { return m_discardNull; }
    void setDiscardNull(bool discard) { m_discardNull = discard; }

    // The line as these settings describe it (bit rate resolved).
    LineSettings lineSettings() const;

    bool Connected() const { return m_connected; }
    // Open, and its device there: not gone since a loss it has not come back from.
    bool Receiving() const { return m_connected && !m_deviceAway; }
    void Open();  // throws EComPort
    void Close(); // throws EComPort
    // Closes without the steps that can fail (for a window that goes away
    // after a failed Close): thread stopped, device closed, OnAfterClose.
    void Release() noexcept;
    // Applies queue sizes, line parameters and time-outs to the open port
    // without closing it; does nothing while the port is closed.
    void ApplySettings();
    // Runs the settings dialog modally and applies its values on "OK".
    // Defined with the dialog, in the widgets library.
    void ShowSetupDialog();
    // Reads at most count bytes already received, never waiting; one
    // character per byte, its code the byte value. Returns the number read.
    int ReadStr(QString &str, int count);

    void linkLed(SignalLamp *led);
    void unlinkLed(SignalLamp *led);

signals:
    void OnAfterOpen(QObject *sender);
    void OnAfterClose(QObject *sender);
    void OnRxChar(QObject *sender, int count);
    // The device went away while open; raised outside any delivery, once per
    // loss. The component keeps watching and resumes when the port returns.
    void OnConnectionLost(QObject *sender, const QString &reason);

private:
    enum PendingEvent { RxPending = 1, ModemPending = 2, RingPending = 4, LostPending = 8 };

    void startEventThread();
    void stopEventThread();
    void deliverRemaining();
    bool offerSlice(qsizetype waiting);
    qsizetype queuedLocked() const; // bytes not yet read; m_queueMutex held
    void eventThreadMain(std::uint64_t generation);
    void configureDevice();
    void postEvents(int events, std::uint64_t generation);
    void postDelivery(std::uint64_t generation);
    void deliver(std::uint64_t generation);
    void setLeds(Com::TLedSignal signal, bool lit);
    void ringLeds();

    std::unique_ptr<SerialBackend> m_backend;
    QString m_port = QStringLiteral("COM1");
    Com::TBaudRate m_baudRate = Com::br9600;
    int m_customBaudRate = 9600;
    Com::TDataBits m_dataBits = Com::dbEight;
    Com::TStopBits m_stopBits = Com::sbOneStopBit;
    TComParity m_parity;
    TComFlowControl m_flowControl;
    TComTimeouts m_timeouts;
    bool m_discardNull = false;
    bool m_connected = false;
    std::vector<SignalLamp *> m_leds;

    // Shared with the event thread.
    std::thread m_thread;
    std::atomic<std::uint64_t> m_generation{0}; // bumped at every closing: stale deliveries drop
    std::atomic<int> m_pending{0};              // PendingEvent bits not yet delivered
    std::atomic<bool> m_deliveryPosted{false};  // at most one delivery in flight
    std::atomic<bool> m_deviceAway{false};      // lost and not reopened yet
    std::mutex m_queueMutex;                    // guards the fields below
    std::condition_variable m_roomMade;         // the queue went below its limit, or stop
    bool m_stopRequested = false;
    QByteArray m_rxQueue;
    qsizetype m_rxHead = 0; // bytes before it are already read
    ModemLines m_lines;
    int m_rings = 0;
    QString m_lostReason;
};

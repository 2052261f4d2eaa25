#include "TComPort.h"

#include "EComPort.h"
#include "SignalLamp.h"

#include <QMetaObject>
#include <QTimer>

namespace
{
constexpr int QueueSize = 1024;
constexpr qsizetype CompactThreshold = 1 << 20;
} // namespace

qsizetype TComPort::queuedLocked() const
{
    return m_rxQueue.size() - m_rxHead;
}

TComPort::TComPort(QObject *parent, std::unique_ptr<SerialBackend> backend)
    : QObject(parent), m_backend(std::move(backend))
{
    setObjectName(QStringLiteral("ComPort"));
}

TComPort::~TComPort()
{
    try {
        Close();
    } catch (...) {
        // Destruction cannot report; the port is released below all the same.
    }
    Release();
}

LineSettings TComPort::lineSettings() const
{
    LineSettings settings;
    settings.baudRate =
        m_baudRate == Com::brCustom ? m_customBaudRate : Com::baudRateValue(m_baudRate);
    settings.dataBits = m_dataBits;
    settings.stopBits = m_stopBits;
    settings.parity = m_parity;
    settings.flowControl = m_flowControl;
    settings.discardNull = m_discardNull;
    return settings;
}

void TComPort::Open()
{
    if (m_connected)
        return;
    m_backend->open(m_port);
    m_connected = true;
    m_deviceAway = false;
    try {
        configureDevice();
    } catch (const EComPort &) {
        m_backend->close();
        m_connected = false;
        throw;
    }
    startEventThread();
    emit OnAfterOpen(this);
    const ModemLines lines = m_backend->modemLines();
    setLeds(Com::lsCTS, lines.cts);
    setLeds(Com::lsDSR, lines.dsr);
    setLeds(Com::lsRLSD, lines.rlsd);
}

void TComPort::Close()
{
    if (!m_connected)
        return;
    setLeds(Com::lsCTS, false);
    setLeds(Com::lsDSR, false);
    setLeds(Com::lsRLSD, false);
    // The thread stops reading before the system's buffers are discarded:
    // what it took is then a whole stretch of the stream, never one with a
    // gap that would join two lines into one.
    stopEventThread();
    try {
        m_backend->purge();
    } catch (const EComPort &) {
        startEventThread(); // the port stays open and watched
        if (std::lock_guard lock(m_queueMutex); queuedLocked() > 0)
            postEvents(RxPending, m_generation);
        throw;
    }
    deliverRemaining();
    m_backend->close();
    m_connected = false;
    emit OnAfterClose(this);
}

void TComPort::Release() noexcept
{
    if (!m_connected)
        return;
    stopEventThread();
    deliverRemaining();
    m_backend->close();
    m_connected = false;
    emit OnAfterClose(this);
}

void TComPort::ApplySettings()
{
    if (m_connected)
        configureDevice();
}

// Queue sizes, line parameters, time-outs: in this order, at opening and
// whenever the settings dialog applies new values to an open port.
void TComPort::configureDevice()
{
    m_backend->setupQueues(QueueSize, QueueSize);
    m_backend->applyLineSettings(lineSettings());
    m_backend->applyTimeouts(m_timeouts);
}

int TComPort::ReadStr(QString &str, int count)
{
    bool empty;
    {
        std::lock_guard lock(m_queueMutex);
        const qsizetype n = std::min<qsizetype>(std::max(count, 0), m_rxQueue.size() - m_rxHead);
        // Latin-1 is exactly "character code = byte value" for 0 to 255.
        str = QString::fromLatin1(m_rxQueue.constData() + m_rxHead, n);
        m_rxHead += n;
        empty = m_rxHead == m_rxQueue.size();
        if (empty) {
            m_rxQueue.resize(0);
            m_rxHead = 0;
        } else if (m_rxHead > CompactThreshold) {
            m_rxQueue.remove(0, m_rxHead);
            m_rxHead = 0;
        }
    }
    if (!str.isEmpty())
        m_roomMade.notify_one(); // the event thread may be waiting for room
    if (empty)
        setLeds(Com::lsRx, false);
    return int(str.size());
}

void TComPort::linkLed(SignalLamp *led)
{
    if (std::find(m_leds.begin(), m_leds.end(), led) == m_leds.end())
        m_leds.push_back(led);
}

void TComPort::unlinkLed(SignalLamp *led)
{
    m_leds.erase(std::remove(m_leds.begin(), m_leds.end(), led), m_leds.end());
}

void TComPort::setLeds(Com::TLedSignal signal, bool lit)
{
    for (SignalLamp *led : m_leds) {
        if (led->lampSignal() == signal)
            led->setLampState(lit ? Com::lsOn : Com::lsOff);
    }
}

void TComPort::ringLeds()
{
    for (SignalLamp *led : m_leds) {
        if (led->lampSignal() == Com::lsRing)
            led->ring();
    }
}

void TComPort::startEventThread()
{
    const std::uint64_t generation = ++m_generation;
    m_pending = 0;
    m_deliveryPosted = false;
    m_stopRequested = false;
    m_thread = std::thread([this, generation] { eventThreadMain(generation); });
}

void TComPort::stopEventThread()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_queueMutex);
            m_stopRequested = true;
        }
        m_roomMade.notify_all();
        m_backend->wake();
        m_thread.join(); // never waits on this thread: the event thread only posts
        m_backend->resetWake();
    }
    ++m_generation; // a delivery posted earlier is dropped: deliverRemaining() runs it
    m_pending = 0;
    m_deliveryPosted = false;
    std::lock_guard lock(m_queueMutex);
    m_lostReason.clear();
}

// Raises OnRxChar for at most one slice of the `waiting` bytes; true when the
// handlers read some of them.
bool TComPort::offerSlice(qsizetype waiting)
{
    setLeds(Com::lsRx, true);
    emit OnRxChar(this, int(std::min(waiting, DeliverySlice)));
    std::lock_guard lock(m_queueMutex);
    return queuedLocked() < waiting;
}

// What the event thread handed over before it stopped is delivered while the
// port is still open, so no line that had fully arrived is lost by a Stop.
void TComPort::deliverRemaining()
{
    for (;;) {
        qsizetype waiting;
        {
            std::lock_guard lock(m_queueMutex);
            waiting = queuedLocked();
        }
        if (waiting < 1 || !offerSlice(waiting))
            break; // nobody reads: nothing more to hand over
    }
    std::lock_guard lock(m_queueMutex);
    m_rxQueue.clear();
    m_rxHead = 0;
}

void TComPort::eventThreadMain(std::uint64_t generation)
{
    const bool discardNull = m_discardNull;
    QByteArray received;
    for (;;) {
        qsizetype room;
        {
            // A full queue is not read into: the system's own flow control
            // then holds the device back, instead of memory growing.
            std::unique_lock lock(m_queueMutex);
            m_roomMade.wait(
                lock, [this] { return m_stopRequested || queuedLocked() < ReceiveQueueLimit; });
            if (m_stopRequested)
                return;
            room = ReceiveQueueLimit - queuedLocked();
        }
        received.resize(0); // keeps its capacity: no allocation per wait
        const PortActivity activity = m_backend->waitForActivity(received, room);
        if (activity.woken)
            return;
        if (discardNull)
            received.replace('\0', QByteArray());
        int events = 0;
        {
            std::lock_guard lock(m_queueMutex);
            if (!received.isEmpty()) {
                if (m_rxHead == m_rxQueue.size()) { // all read: hand the buffer over whole
                    m_rxQueue.swap(received);
                    m_rxHead = 0;
                } else {
                    m_rxQueue.append(received);
                }
                events |= RxPending;
            }
            if (activity.modemChanged) {
                m_lines = activity.lines;
                events |= ModemPending;
            }
            if (activity.rings) {
                m_rings += activity.rings;
                events |= RingPending;
            }
            if (activity.lost) {
                m_lines = {};
                m_lostReason = activity.lostReason;
                // Before the loss is told: whoever hears of it asks Receiving().
                m_deviceAway = true;
                events |= LostPending | ModemPending;
            }
        }
        if (events)
            postEvents(events, generation);
        if (activity.lost) {
            if (!m_backend->reconnect())
                return;
            m_deviceAway = false;
            ModemLines lines;
            try {
                lines = m_backend->modemLines();
            } catch (const EComPort &) {
            }
            {
                std::lock_guard lock(m_queueMutex);
                m_lines = lines;
            }
            postEvents(ModemPending, generation);
        }
    }
}

void TComPort::postEvents(int events, std::uint64_t generation)
{
    m_pending.fetch_or(events);
    postDelivery(generation);
}

// Posts a delivery unless one is already in flight.
void TComPort::postDelivery(std::uint64_t generation)
{
    if (!m_deliveryPosted.exchange(true))
        QMetaObject::invokeMethod(
            this, [this, generation] { deliver(generation); }, Qt::QueuedConnection);
}

// One delivery on the user-interface thread. Handlers may open message boxes;
// no second delivery is posted until this one has returned.
void TComPort::deliver(std::uint64_t generation)
{
    if (generation != m_generation)
        return; // the port was closed after this was posted
    const int events = m_pending.exchange(0);
    ModemLines lines;
    QString lostReason;
    qsizetype waiting;
    {
        std::lock_guard lock(m_queueMutex);
        lines = m_lines;
        lostReason = m_lostReason;
        waiting = queuedLocked();
        m_rings = 0;
    }
    if (events & ModemPending) {
        setLeds(Com::lsCTS, lines.cts);
        setLeds(Com::lsDSR, lines.dsr);
        setLeds(Com::lsRLSD, lines.rlsd);
    }
    if (events & RingPending)
        ringLeds();
    bool readSome = false;
    if ((events & RxPending) && waiting >= 1) {
        // One slice of the backlog: the rest goes to the next delivery, so
        // the user's clicks and the window's timers get their turn between.
        readSome = offerSlice(waiting);
    }
    if (generation != m_generation)
        return; // a handler closed the port
    if (events & LostPending) {
        bool backlog;
        {
            std::lock_guard lock(m_queueMutex);
            backlog = readSome && queuedLocked() > 0;
        }
        if (backlog) {
            // Told after the bytes that came before the loss are delivered.
            m_pending.fetch_or(LostPending);
        } else {
            // Told outside this delivery, so a message box never runs inside one.
            QTimer::singleShot(0, this, [this, generation, lostReason] {
                if (generation == m_generation)
                    emit OnConnectionLost(this, lostReason);
            });
        }
    }
    m_deliveryPosted = false;
    if (readSome) {
        std::lock_guard lock(m_queueMutex);
        if (queuedLocked() > 0) // the rest of the backlog
            m_pending.fetch_or(RxPending);
    }
    if (m_pending.load() != 0) // and what arrived while the handlers ran
        postDelivery(generation);
}

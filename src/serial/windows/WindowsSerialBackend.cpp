// On Windows a port is a DOS device (\\.\COM4) that one handle at a time may
// hold; the driver keeps its own queues, tells line changes and rings as
// comm events, and a USB device that goes away fails the pending calls.
#include "WindowsSerialBackend.h"

#include "EComPort.h"
#include "PortNames.h"
#include "SystemError.h"

#include <algorithm>

namespace
{
// The system tells when a COM port comes or goes (PortNotifications); this
// slow check is for what it does not tell: a driver that registers no port
// interface and fails nothing when its device goes (Wine's, on a
// pseudo-terminal, whose COM links it sends no notification for), and a
// device whose port could not be opened yet when its arrival was told. Every
// five seconds costs nothing while it waits, and an owner who plugs the
// cabinet back sees it recorded again within seconds.
constexpr DWORD BackstopMs = 5000;
// Right after a loss, and after each notification, the port is tried this
// often for a while: a device that was reset comes back at once, and a port
// that was just told of may take a moment to open.
constexpr DWORD SettleRetryMs = 500;
constexpr int SettleTries = 10;
constexpr DWORD ReadChunk = 65536;
constexpr DWORD ModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

// What a driver without modem lines answers when asked for them: Wine on a
// pseudo-terminal, some virtual ports.
bool isNoModemLines(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

BYTE dataBits(Com::TDataBits bits)
{
    switch (bits) {
    case Com::dbFive:
        return 5;
    case Com::dbSix:
        return 6;
    case Com::dbSeven:
        return 7;
    case Com::dbEight:
        return 8;
    }
    return 8;
}

BYTE stopBits(Com::TStopBits bits)
{
    switch (bits) {
    case Com::sbOneStopBit:
        return ONESTOPBIT;
    case Com::sbOne5StopBits:
        return ONE5STOPBITS;
    case Com::sbTwoStopBits:
        return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

BYTE parity(Com::TParityBits bits)
{
    switch (bits) {
    case Com::prNone:
        return NOPARITY;
    case Com::prOdd:
        return ODDPARITY;
    case Com::prEven:
        return EVENPARITY;
    case Com::prMark:
        return MARKPARITY;
    case Com::prSpace:
        return SPACEPARITY;
    }
    return NOPARITY;
}

DWORD dtrControl(Com::TDTRFlowControl control)
{
    switch (control) {
    case Com::dtrDisable:
        return DTR_CONTROL_DISABLE;
    case Com::dtrEnable:
        return DTR_CONTROL_ENABLE;
    case Com::dtrHandshake:
        return DTR_CONTROL_HANDSHAKE;
    }
    return DTR_CONTROL_DISABLE;
}

DWORD rtsControl(Com::TRTSFlowControl control)
{
    switch (control) {
    case Com::rtsDisable:
        return RTS_CONTROL_DISABLE;
    case Com::rtsEnable:
        return RTS_CONTROL_ENABLE;
    case Com::rtsHandshake:
        return RTS_CONTROL_HANDSHAKE;
    case Com::rtsToggle:
        return RTS_CONTROL_TOGGLE;
    }
    return RTS_CONTROL_DISABLE;
}

// Waits for an overlapped call that went pending; false with the error when
// it failed.
bool finish(HANDLE handle, OVERLAPPED &overlapped, DWORD &transferred, DWORD &error)
{
    if (GetOverlappedResult(handle, &overlapped, &transferred, TRUE))
        return true;
    error = GetLastError();
    return false;
}
} // namespace

std::unique_ptr<SerialBackend> createPlatformSerialBackend()
{
    return std::make_unique<WindowsSerialBackend>();
}

WindowsSerialBackend::WindowsSerialBackend()
{
    // Checked again at open(): without them the event thread could not wait.
    m_wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_ioEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WindowsSerialBackend::~WindowsSerialBackend()
{
    close();
    for (HANDLE event : {m_wakeEvent, m_ioEvent}) {
        if (event)
            CloseHandle(event);
    }
}

QString WindowsSerialBackend::refusalHint(DWORD error, const QString &port)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return QStringLiteral("There is no port %1 on this system").arg(port) +
               comerror::PickPortAdvice;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Windows lets one handle hold a port and does not say whose it is.
        return QStringLiteral("It is in use by another program, or this user may not open it.");
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
        return QStringLiteral("%1 is no serial port").arg(port) + comerror::PickPortAdvice;
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_SEM_TIMEOUT:
        return QStringLiteral("The device does not answer: replug it.");
    default:
        return {};
    }
}

// Read and write access, though nothing is ever written: the driver changes
// a port's settings only for a handle that may write. No sharing: a port has
// one holder.
HANDLE WindowsSerialBackend::openDevice(const QString &path)
{
    const QString port = portnames::deviceName(path);
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        throw EComPort(comerror::Open, int(error), refusalHint(error, port));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
        CloseHandle(handle);
        throw EComPort(comerror::Open, int(ERROR_INVALID_FUNCTION),
                       refusalHint(ERROR_INVALID_FUNCTION, port));
    }
    try {
        setReadsReturnAtOnce(handle);
    } catch (const EComPort &) {
        CloseHandle(handle);
        throw;
    }
    return handle;
}

void WindowsSerialBackend::open(const QString &portName)
{
    for (HANDLE *event : {&m_wakeEvent, &m_ioEvent}) {
        if (!*event && !(*event = CreateEventW(nullptr, TRUE, FALSE, nullptr)))
            throw EComPort(comerror::Open, int(GetLastError()));
    }
    const QString path = portnames::devicePath(portName);
    const HANDLE handle = openDevice(path);
    std::lock_guard lock(m_mutex);
    m_handle = handle;
    m_path = path;
    m_settingsApplied = false;
    takeModemBaseline(handle);
}

// The event thread reports changes against this; a port without modem lines
// is not watched for them.
void WindowsSerialBackend::takeModemBaseline(HANDLE handle)
{
    m_modemSupported = readModemLines(handle, m_lastLines);
    if (!m_modemSupported)
        m_lastLines = {};
    SetCommMask(handle, EV_RXCHAR | EV_ERR | (m_modemSupported ? ModemEvents : 0));
}

void WindowsSerialBackend::setupQueues(int inputSize, int outputSize)
{
    const HANDLE handle = currentHandle();
    if (handle != INVALID_HANDLE_VALUE && !SetupComm(handle, DWORD(inputSize), DWORD(outputSize)))
        throw EComPort(comerror::SetupComm, int(GetLastError()));
}

void WindowsSerialBackend::configure(HANDLE handle, const LineSettings &settings)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        throw EComPort(comerror::SetCommState, int(GetLastError()));
    const TComFlowControl &flow = settings.flowControl;
    dcb.BaudRate = DWORD(settings.baudRate);
    dcb.ByteSize = dataBits(settings.dataBits);
    dcb.StopBits = stopBits(settings.stopBits);
    dcb.Parity = parity(settings.parity.Bits);
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity.Check;
    dcb.fOutxCtsFlow = flow.OutCTSFlow;
    dcb.fOutxDsrFlow = flow.OutDSRFlow;
    dcb.fDtrControl = dtrControl(flow.ControlDTR);
    dcb.fRtsControl = rtsControl(flow.ControlRTS);
    dcb.fDsrSensitivity = flow.DSRSensitivity;
    dcb.fTXContinueOnXoff = flow.TxContinueOnXoff;
    dcb.fOutX = flow.XonXoffOut;
    dcb.fInX = flow.XonXoffIn;
    dcb.fNull = settings.discardNull;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE; // a framing error must not stop the reads
    dcb.XonChar = settings.xonChar;
    dcb.XoffChar = settings.xoffChar;
    if (!SetCommState(handle, &dcb))
        throw EComPort(comerror::SetCommState, int(GetLastError()));
}

void WindowsSerialBackend::applyLineSettings(const LineSettings &settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
    m_settingsApplied = true;
    if (m_handle != INVALID_HANDLE_VALUE) // while the device is away they wait for reconnect()
        configure(m_handle, settings);
}

// A read returns at once with what the driver holds; the event thread waits
// on comm events instead, as on every system the reads never wait.
void WindowsSerialBackend::setReadsReturnAtOnce(HANDLE handle)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(handle, &timeouts))
        throw EComPort(comerror::SetCommTimeouts, int(GetLastError()));
}

void WindowsSerialBackend::applyTimeouts(const TComTimeouts &)
{
    const HANDLE handle = currentHandle();
    if (handle != INVALID_HANDLE_VALUE)
        setReadsReturnAtOnce(handle);
}

bool WindowsSerialBackend::readModemLines(HANDLE handle, ModemLines &lines)
{
    DWORD status = 0;
    if (!GetCommModemStatus(handle, &status))
        return false;
    lines = {(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0, (status & MS_RLSD_ON) != 0};
    return true;
}

ModemLines WindowsSerialBackend::modemLines()
{
    const HANDLE handle = currentHandle();
    ModemLines lines;
    if (handle == INVALID_HANDLE_VALUE)
        return lines;
    if (!readModemLines(handle, lines)) {
        const DWORD error = GetLastError();
        if (isNoModemLines(error))
            return {};
        throw EComPort(comerror::ModemStatus, int(error));
    }
    return lines;
}

void WindowsSerialBackend::purge()
{
    const HANDLE handle = currentHandle();
    if (handle != INVALID_HANDLE_VALUE && !PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR))
        throw EComPort(comerror::Purge, int(GetLastError()));
}

void WindowsSerialBackend::close() noexcept
{
    std::lock_guard lock(m_mutex);
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_path.clear();
}

HANDLE WindowsSerialBackend::currentHandle() const
{
    std::lock_guard lock(m_mutex);
    return m_handle;
}

void WindowsSerialBackend::dropDevice()
{
    std::lock_guard lock(m_mutex);
    if (m_handle != INVALID_HANDLE_VALUE)
        CloseHandle(m_handle); // release it, so a replugged device can take the same name
    m_handle = INVALID_HANDLE_VALUE;
}

bool WindowsSerialBackend::drain(HANDLE handle, QByteArray &received, qsizetype room, bool &any,
                                 DWORD &error)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) {
        error = GetLastError();
        return false;
    }
    while (room > 0) {
        const DWORD wanted = DWORD(std::min<qsizetype>(room, ReadChunk));
        const qsizetype before = received.size();
        received.resize(before + wanted);
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_ioEvent;
        ResetEvent(m_ioEvent);
        DWORD got = 0;
        bool done = ReadFile(handle, received.data() + before, wanted, &got, &overlapped);
        if (!done) {
            error = GetLastError();
            done = error == ERROR_IO_PENDING && finish(handle, overlapped, got, error);
        }
        received.resize(before + (done ? qsizetype(got) : 0));
        if (!done)
            return false;
        any = any || got > 0;
        room -= got;
        if (got < wanted)
            break; // drained: what comes later is a comm event
    }
    return true;
}

PortActivity WindowsSerialBackend::waitForActivity(QByteArray &received, qsizetype maxBytes)
{
    PortActivity activity;
    const HANDLE handle = currentHandle();
    const auto lose = [&](DWORD error) {
        activity.lost = true;
        activity.lostReason = systemErrorText(int(error));
        dropDevice();
        return activity;
    };
    if (handle == INVALID_HANDLE_VALUE) {
        activity.lost = true;
        activity.lostReason = systemErrorText(ERROR_INVALID_HANDLE);
        return activity;
    }
    bool modemSupported;
    {
        std::lock_guard lock(m_mutex);
        modemSupported = m_modemSupported;
    }
    for (;;) {
        if (WaitForSingleObject(m_wakeEvent, 0) == WAIT_OBJECT_0) {
            activity.woken = true;
            return activity;
        }
        // What the driver holds comes first; a device that went away
        // refuses this even where its pending wait was not failed.
        DWORD error = 0;
        if (!drain(handle, received, maxBytes, activity.received, error))
            return lose(error);
        if (activity.received || activity.modemChanged || activity.rings)
            return activity;

        OVERLAPPED overlapped{};
        overlapped.hEvent = m_ioEvent;
        ResetEvent(m_ioEvent);
        DWORD events = 0;
        if (!WaitCommEvent(handle, &events, &overlapped)) {
            if ((error = GetLastError()) != ERROR_IO_PENDING)
                return lose(error);
            const HANDLE waits[3] = {m_ioEvent, m_wakeEvent, m_notifications.event()};
            const DWORD woke = WaitForMultipleObjects(waits[2] ? 3 : 2, waits, FALSE, BackstopMs);
            DWORD unused = 0;
            if (woke != WAIT_OBJECT_0) {
                // Woken, told that a port came or went, or time for the slow
                // check: the drain above finds out whether the device is still
                // there. The wait must end before `overlapped` does; one that
                // ended with an event all the same has it told.
                CancelIoEx(handle, &overlapped);
                if (!finish(handle, overlapped, unused, error))
                    continue;
            } else if (!finish(handle, overlapped, unused, error)) {
                return lose(error);
            }
        }
        if (events & EV_RING)
            ++activity.rings;
        if (modemSupported && (events & (EV_CTS | EV_DSR | EV_RLSD))) {
            std::lock_guard lock(m_mutex);
            ModemLines lines;
            if (readModemLines(handle, lines) && lines != m_lastLines) {
                m_lastLines = lines;
                activity.modemChanged = true;
                activity.lines = lines;
            }
        }
    }
}

bool WindowsSerialBackend::reconnect()
{
    int quickTries = SettleTries;
    for (;;) {
        const HANDLE waits[2] = {m_wakeEvent, m_notifications.event()};
        const DWORD woke = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE,
                                                  quickTries > 0 ? SettleRetryMs : BackstopMs);
        if (woke == WAIT_OBJECT_0)
            return false;
        if (woke == WAIT_OBJECT_0 + 1)
            quickTries = SettleTries; // a port came: maybe this one, maybe not ready yet
        else if (quickTries > 0)
            --quickTries;
        QString path;
        {
            std::lock_guard lock(m_mutex);
            path = m_path;
        }
        try {
            const HANDLE handle = openDevice(path);
            std::lock_guard lock(m_mutex);
            try {
                if (m_settingsApplied)
                    configure(handle, m_settings);
            } catch (const EComPort &) {
                CloseHandle(handle);
                continue;
            }
            m_handle = handle;
            takeModemBaseline(handle);
            return true;
        } catch (const EComPort &) {
            // not back yet
        }
    }
}

void WindowsSerialBackend::wake()
{
    SetEvent(m_wakeEvent);
}

void WindowsSerialBackend::resetWake()
{
    ResetEvent(m_wakeEvent);
}

#pragma once

#include <windows.h>

#include <cfgmgr32.h>

// Windows' word that a COM port came or went: a device notification for the
// COM-port interface (CM_Register_Notification), which the serial drivers
// register for each port they make. It is told as an event, set at every
// arrival or removal, that the event thread waits on beside its port's: it
// says "look now", and the port itself says what became of it.
//
// Not every system sends them: Wine has no CM_Register_Notification, and a
// driver that registers no such interface (some virtual ports) is not told
// of. The event is then never set, and the backend's slow check is all.
class PortNotifications
{
public:
    PortNotifications();
    ~PortNotifications();
    PortNotifications(const PortNotifications &) = delete;
    PortNotifications &operator=(const PortNotifications &) = delete;

    // Auto-reset: one wait takes one notification (or many that came together).
    HANDLE event() const { return m_event; }
    // Whether the system took the registration.
    bool registered() const { return m_registration != nullptr; }

private:
    static DWORD CALLBACK changed(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                  PCM_NOTIFY_EVENT_DATA, DWORD);

    HANDLE m_event = nullptr;
    HCMNOTIFICATION m_registration = nullptr;
    HMODULE m_cfgmgr = nullptr;
};

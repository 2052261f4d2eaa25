#include "PortNotifications.h"

namespace
{
// GUID_DEVINTERFACE_COMPORT (ntddser.h), spelled out here so that no other
// file's copy of it is defined twice.
constexpr GUID ComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// Looked up when the program runs: Windows 8 and later have them, Wine 8
// does not, and a program that imported them would not start there.
using Register = CONFIGRET(WINAPI *)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                     PHCMNOTIFICATION);
using Unregister = CONFIGRET(WINAPI *)(HCMNOTIFICATION);

template <typename Function> Function lookUp(HMODULE module, const char *name)
{
    return module
               ? reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)))
               : nullptr;
}
} // namespace

PortNotifications::PortNotifications()
{
    m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_cfgmgr = LoadLibraryExW(L"cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto registerNotification = lookUp<Register>(m_cfgmgr, "CM_Register_Notification");
    if (!m_event || !registerNotification)
        return;
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = ComPortInterface;
    if (registerNotification(&filter, m_event, &PortNotifications::changed, &m_registration) !=
        CR_SUCCESS)
        m_registration = nullptr;
}

PortNotifications::~PortNotifications()
{
    // Returns once no callback runs any more: the event outlives them all.
    if (m_registration)
        lookUp<Unregister>(m_cfgmgr, "CM_Unregister_Notification")(m_registration);
    if (m_cfgmgr)
        FreeLibrary(m_cfgmgr);
    if (m_event)
        CloseHandle(m_event);
}

// On a thread of the system's pool: only says so, at once.
DWORD CALLBACK PortNotifications::changed(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                          PCM_NOTIFY_EVENT_DATA, DWORD)
{
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
        action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
        SetEvent(static_cast<HANDLE>(context));
    return ERROR_SUCCESS;
}

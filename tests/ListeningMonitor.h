#pragma once

#include "FrmVeskMonitor.h"
#include "PtyDevice.h"
#include "TComPort.h"

#include <QPushButton>

inline void clickStartStop(TFormVeskMonitor &window)
{
    window.findChild<QPushButton *>("ButtonStartStop")->click();
}

// A device stand-in and a monitor that has pressed Start on it.
struct ListeningMonitor {
    PtyDevice device;
    TFormVeskMonitor window;
    ListeningMonitor()
    {
        window.ComPort->setPort(device.path());
        clickStartStop(window);
    }
};

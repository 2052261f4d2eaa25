#pragma once

#include "ComTypes.h"

// What the serial component needs of a lamp linked to it: which signal it
// shows, and a way to switch it. The lamp draws a change before returning.
class SignalLamp
{
public:
    virtual ~SignalLamp() = default;
    virtual Com::TLedSignal lampSignal() const = 0;
    virtual void setLampState(Com::TLedState state) = 0;
    // A ring indication: lit for the lamp's ring duration, not restarted while lit.
    virtual void ring() = 0;
};

#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// The serial component's settings types. The names are those the settings
// dialog and the window's stored layout speak of.
namespace Com
{
Q_NAMESPACE

// Each rate's name holds its caption and bit rate (br9600: "9600", 9600 bit/s;
// brCustom: "Custom"): the list below is the one table of rates, in the order
// the settings dialog offers them.
enum TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
Q_ENUM_NS(TBaudRate)
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
Q_ENUM_NS(TDataBits)
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
Q_ENUM_NS(TStopBits)
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
Q_ENUM_NS(TParityBits)
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
Q_ENUM_NS(TDTRFlowControl)
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
Q_ENUM_NS(TRTSFlowControl)

enum TLedSignal { lsConn, lsCTS, lsDSR, lsRLSD, lsRing, lsTx, lsRx };
Q_ENUM_NS(TLedSignal)
enum TLedKind { lkRedLight, lkGreenLight, lkBlueLight, lkYellowLight, lkPurpleLight };
Q_ENUM_NS(TLedKind)
enum TLedState { lsOff, lsOn };
Q_ENUM_NS(TLedState)

// Every rate, in the order listed above.
QList<TBaudRate> baudRates();
// The rate's name without its prefix: "Custom", "110", ...
QString baudRateCaption(TBaudRate rate);
// Bits per second for a rate, or 0 for brCustom.
int baudRateValue(TBaudRate rate);

} // namespace Com

struct TComParity {
    Q_GADGET
    Q_PROPERTY(Com::TParityBits Bits MEMBER Bits)
    Q_PROPERTY(bool Check MEMBER Check)
public:
    Com::TParityBits Bits = Com::prNone;
    bool Check = false;
    bool operator==(const TComParity &) const = default;
};

struct TComFlowControl {
    Q_GADGET
    Q_PROPERTY(bool OutCTSFlow MEMBER OutCTSFlow)
    Q_PROPERTY(bool OutDSRFlow MEMBER OutDSRFlow)
    Q_PROPERTY(Com::TDTRFlowControl ControlDTR MEMBER ControlDTR)
    Q_PROPERTY(Com::TRTSFlowControl ControlRTS MEMBER ControlRTS)
    Q_PROPERTY(bool XonXoffOut MEMBER XonXoffOut)
    Q_PROPERTY(bool XonXoffIn MEMBER XonXoffIn)
    Q_PROPERTY(bool DSRSensitivity MEMBER DSRSensitivity)
    Q_PROPERTY(bool TxContinueOnXoff MEMBER TxContinueOnXoff)
public:
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    Com::TDTRFlowControl ControlDTR = Com::dtrDisable;
    Com::TRTSFlowControl ControlRTS = Com::rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    bool operator==(const TComFlowControl &) const = default;
};

// -1, 0, 0: a read returns at once with what has arrived and never waits.
struct TComTimeouts {
    Q_GADGET
    Q_PROPERTY(int ReadInterval MEMBER ReadInterval)
    Q_PROPERTY(int ReadTotalMultiplier MEMBER ReadTotalMultiplier)
    Q_PROPERTY(int ReadTotalConstant MEMBER ReadTotalConstant)
public:
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    bool operator==(const TComTimeouts &) const = default;
};

// Everything the device sees of the line, as one value handed to the backend.
struct LineSettings {
    int baudRate = 115200; // bits per second
    Com::TDataBits dataBits = Com::dbEight;
    Com::TStopBits stopBits = Com::sbOneStopBit;
    TComParity parity;
    TComFlowControl flowControl;
    bool discardNull = false;
    char xonChar = 0x11;
    char xoffChar = 0x13;
    bool operator==(const LineSettings &) const = default;
};

struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool rlsd = false;
    bool operator==(const ModemLines &) const = default;
};

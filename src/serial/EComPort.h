#pragma once

#include "Exception.h"

// A failure of the serial component: the failing step's text, then
// " (Error: N)" with the system's error number read at the failing call.
// Where the number alone would leave the user guessing (who holds the port,
// why a name is refused), a second line says it.
class EComPort : public Exception
{
public:
    EComPort(const QString &step, int systemError, const QString &detail = QString())
        : Exception(QStringLiteral("%1 (Error: %2)").arg(step).arg(systemError) +
                    (detail.isEmpty() ? QString() : u'\n' + detail)),
          m_systemError(systemError)
    {
    }
    int systemError() const { return m_systemError; }

private:
    int m_systemError;
};

namespace comerror
{
inline const QString Open = QStringLiteral("Unable to open com port");
inline const QString SetupComm = QStringLiteral("SetupComm function failed");
inline const QString SetCommState = QStringLiteral("SetCommState function failed");
inline const QString SetCommTimeouts = QStringLiteral("SetCommTimeouts failed");
inline const QString ModemStatus = QStringLiteral("GetCommModemStatus function failed");
inline const QString Purge = QStringLiteral("PurgeComm function failed");
inline const QString ClearCommError = QStringLiteral("ClearCommError function failed");
inline const QString ReadFile = QStringLiteral("ReadFile function failed");
// How a refused port name ends: the window's way to another port. A face
// without Settings leaves it out.
inline const QString PickPortAdvice = QStringLiteral(": pick the device's port under Settings.");
} // namespace comerror

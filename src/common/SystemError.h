#pragma once

#include <QString>

// The system's words for an error number, then the number: "No such file or
// directory (Error: 2)". Read errno at the failing call and pass it here.
// Qt's own wording is safe on any thread (strerror is not).
inline QString systemErrorText(int error)
{
    return QStringLiteral("%1 (Error: %2)").arg(qt_error_string(error)).arg(error);
}

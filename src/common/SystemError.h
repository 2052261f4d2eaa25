#pragma once

#include <QString>

#include <cstring>

// The system's words for an error number, then the number: "No such file or
// directory (Error: 2)". Read errno at the failing call and pass it here.
inline QString systemErrorText(int error)
{
    return QStringLiteral("%1 (Error: %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

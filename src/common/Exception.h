#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The program's general error: it carries the exact text the user is shown.
// The text may hold any received character, so it is kept as QString and only
// turned into bytes for what().
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

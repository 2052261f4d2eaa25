#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The bytes of a file the test made the program write; empty when there is
// none.
inline QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#pragma once

#include <QString>

// The local servers of the user running the program: named apart from other
// users', and told apart from a name another user made.
namespace userserver
{
// The full name of this user's server `key`, for QLocalServer::listen.
QString name(const QString &key);
// Whether the server under `name` is this user's own.
bool isOwn(const QString &name);
} // namespace userserver

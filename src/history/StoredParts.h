#pragma once

#include "PartSource.h"

#include <QString>

#include <array>
#include <functional>

struct sqlite3;

// Gives a chart the samples of blocks the history holds as summaries, read
// from the store file through a read-only connection of its own (the
// writer thread keeps the store's). Opened at the first request; used on the
// thread that draws.
class StoredParts : public PartSource
{
public:
    // onDamage is called for each stored part found damaged when read back.
    explicit StoredParts(const QString &path, std::function<void()> onDamage = {})
        : m_path(path), m_onDamage(std::move(onDamage))
    {
    }
    ~StoredParts() override;
    StoredParts(const StoredParts &) = delete;
    StoredParts &operator=(const StoredParts &) = delete;

    QByteArray load(const Request &request) override;

private:
    bool open();

    QString m_path;
    std::function<void()> m_onDamage;
    sqlite3 *m_db = nullptr;
    bool m_openFailed = false;
    std::array<qint64, boardfields::Count> m_fieldIds{};
};

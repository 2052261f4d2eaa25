#pragma once

#include "PartSource.h"

#include <QString>

#include <array>

struct sqlite3;

// Gives a chart the samples of blocks the history holds as summaries, read
// from the store file through a read-only connection of its own (the
// writer thread keeps the store's). Opened at the first request; used on the
// thread that draws.
class StoredParts : public PartSource
{
public:
    explicit StoredParts(const QString &path) : m_path(path) {}
    ~StoredParts() override;
    StoredParts(const StoredParts &) = delete;
    StoredParts &operator=(const StoredParts &) = delete;

    QByteArray load(const Request &request) override;

private:
    bool open();

    QString m_path;
    sqlite3 *m_db = nullptr;
    bool m_openFailed = false;
    std::array<qint64, boardfields::Count> m_fieldIds{};
};

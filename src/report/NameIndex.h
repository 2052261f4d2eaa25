#pragma once

#include <QString>
#include <QStringView>

#include <algorithm>
#include <utility>
#include <vector>

// Name -> object, looked up without regard to letter case and without building
// a string per look-up (the parser looks fields up by name on every line).
template <typename T> class NameIndex
{
public:
    void add(const QString &name, T *object) { m_entries.emplace_back(name, object); }

    // Call once after the last add(); the first of equal names wins.
    void seal()
    {
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) {
            return QStringView(a.first).compare(b.first, Qt::CaseInsensitive) < 0;
        });
    }

    T *find(QStringView name) const
    {
        const auto it = std::lower_bound(
            m_entries.begin(), m_entries.end(), name, [](const auto &entry, QStringView key) {
                return QStringView(entry.first).compare(key, Qt::CaseInsensitive) < 0;
            });
        if (it == m_entries.end() || QStringView(it->first).compare(name, Qt::CaseInsensitive) != 0)
            return nullptr;
        return it->second;
    }

private:
    std::vector<std::pair<QString, T *>> m_entries;
};

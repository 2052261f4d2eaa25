#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// Name -> object, looked up without regard to letter case and without building
// a string per look-up (the parser looks fields up by name on every line).
// An open-addressing table keyed by a hash of the case-folded name.
template <typename T> class NameIndex
{
public:
    // The first of equal names wins.
    void add(const QString &name, T *object)
    {
        if (find(name))
            return;
        m_entries.push_back({name, object});
        if (m_entries.size() * 2 > m_slots.size())
            rebuild(m_slots.empty() ? 64 : m_slots.size() * 2);
        else
            place(m_entries.size() - 1);
    }

    T *find(QStringView name) const
    {
        if (m_slots.empty())
            return nullptr;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
            const int entry = m_slots[slot];
            if (entry < 0)
                return nullptr;
            if (QStringView(m_entries[std::size_t(entry)].name)
                    .compare(name, Qt::CaseInsensitive) == 0)
                return m_entries[std::size_t(entry)].object;
        }
    }

private:
    struct Entry {
        QString name;
        T *object;
    };

    static std::size_t hash(QStringView name)
    {
        std::size_t h = 14695981039346656037ull;
        for (QChar c : name)
            h = (h ^ c.toCaseFolded().unicode()) * 1099511628211ull;
        return h;
    }

    void place(std::size_t entry)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t slot = hash(m_entries[entry].name) & mask;
        while (m_slots[slot] >= 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = int(entry);
    }

    void rebuild(std::size_t size)
    {
        m_slots.assign(size, -1);
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            place(i);
    }

    std::vector<Entry> m_entries;
    std::vector<int> m_slots;
};

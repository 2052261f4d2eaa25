#pragma once

#include "NameIndex.h"
#include "StatusBoard.h"

#include <QObject>

// The status board as the window's components: any component the window owns
// is found by name (ignoring case); it is a field when it can show a caption.
class WindowFields : public StatusBoard
{
public:
    void indexComponents(QObject *owner)
    {
        for (QObject *child : owner->findChildren<QObject *>()) {
            if (!child->objectName().isEmpty())
                m_index.add(child->objectName(), child);
        }
        m_index.seal();
    }

    StatusField *findField(QStringView name) override
    {
        return dynamic_cast<StatusField *>(m_index.find(name));
    }

    QObject *findComponent(QStringView name) const { return m_index.find(name); }

private:
    NameIndex<QObject> m_index;
};

#pragma once

#include "NameIndex.h"
#include "StatusBoard.h"

#include <QObject>

#include <vector>

// The status board as the window's components: any component the window owns
// is found by name (ignoring case); it is a field when it can show a caption.
class WindowFields : public StatusBoard
{
public:
    void indexComponents(QObject *owner)
    {
        for (QObject *child : owner->findChildren<QObject *>()) {
            if (!child->objectName().isEmpty())
                m_components.push_back({child, dynamic_cast<StatusField *>(child)});
        }
        for (Component &component : m_components)
            m_index.add(component.object->objectName(), &component);
    }

    StatusField *findField(QStringView name) override
    {
        const Component *component = m_index.find(name);
        return component ? component->field : nullptr;
    }

    QObject *findComponent(QStringView name) const
    {
        const Component *component = m_index.find(name);
        return component ? component->object : nullptr;
    }

private:
    struct Component {
        QObject *object;
        StatusField *field; // null when the component cannot show a caption
    };
    std::vector<Component> m_components; // filled once: the index points into it
    NameIndex<Component> m_index;
};

#pragma once

#include "NameIndex.h"
#include "StatusBoard.h"

#include <memory>
#include <vector>

// The status board without widgets: the same fields, captions and colours,
// held in memory. For tools, fuzzing and benchmarks of the parser alone.
class MemoryStatusBoard : public StatusBoard
{
public:
    class Field : public StatusField
    {
    public:
        Field(QString name, QString caption)
            : m_name(std::move(name)), m_caption(std::move(caption))
        {
        }
        QString caption() const override { return m_caption; }
        void setCaption(const QString &caption) override { m_caption = caption; }
        void setFontColor(QRgb color) override { m_color = color; }
        const QString &name() const { return m_name; }
        QRgb fontColor() const { return m_color; }

    private:
        QString m_name;
        QString m_caption;
        QRgb m_color = colors::White;
    };

    MemoryStatusBoard(); // every value field of the designed board, in its initial state
    StatusField *findField(QStringView name) override { return m_index.find(name); }
    Field *field(QStringView name) const { return m_index.find(name); }
    const std::vector<std::unique_ptr<Field>> &fields() const { return m_fields; }

private:
    std::vector<std::unique_ptr<Field>> m_fields;
    NameIndex<Field> m_index;
};

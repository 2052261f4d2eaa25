#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

using QRgb = unsigned int; // as QtGui spells it, without linking QtGui

// One display field of the status board: a caption and a font colour. The
// caption is the only store of a reading; colouring reads it back.
class StatusField
{
public:
    virtual ~StatusField() = default;
    virtual QString caption() const = 0;
    virtual void setCaption(const QString &caption) = 0;
    virtual void setFontColor(QRgb color) = 0;
};

// Finds fields by name, ignoring letter case. Returns nullptr when no
// component of that name is a field.
class StatusBoard
{
public:
    virtual ~StatusBoard() = default;
    virtual StatusField *findField(QStringView name) = 0;
};

namespace colors
{
constexpr QRgb Lime = 0xFF00FF00;
constexpr QRgb Gray = 0xFF808080;
constexpr QRgb Red = 0xFFFF0000;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;
} // namespace colors

#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <span>

// The fields the parser writes, with what kind of value each holds and the
// band its value is coloured by, and the board's rows they sit in. Kept free
// of widgets: the history, the reading log and the trends all name fields
// by these ids.
namespace boardfields
{

using FieldId = std::uint8_t;

enum class Kind : std::uint8_t {
    Reading, // a number shown with the user's decimal separator
    Mark,    // ON or OFF
    Text,    // the device's own text (a heater's last run)
};

// A comfort band: values from low up to, not including, high are inside.
struct Band {
    double low;
    double high;
    bool contains(double value) const { return value >= low && value < high; }
};

struct FieldInfo {
    const char16_t *name;  // the board field, e.g. LblTemp3
    const char16_t *title; // what a person calls it, e.g. "Temperature"
    Kind kind;
    const Band *band;     // nullptr when the board does not colour it by a band
    const char16_t *unit; // of a reading: u"°C" or u"%"
};

constexpr int LevelCount = 5;

// The fields of one level, in the order they are numbered within the level.
enum class LevelQuantity : std::uint8_t {
    Temperature,
    Humidity,
    HeaterTemperature,
    Fan,
    Heater,
    HeaterLastRun,
};
constexpr int LevelQuantityCount = 6;

// Fields of their own, then the levels' fields level by level.
enum Fixed : FieldId {
    MainTemperature,
    EvmTemperature,
    EvmHumidity,
    AllLevelsFan,
    Harvesting,
    FixedCount,
};

constexpr int Count = FixedCount + LevelCount * LevelQuantityCount;

// Level 1 to 5.
constexpr FieldId levelField(LevelQuantity quantity, int level)
{
    return FieldId(FixedCount + (level - 1) * LevelQuantityCount + int(quantity));
}

const FieldInfo &info(FieldId id);

// The id of the board field of that name (exact spelling), or -1.
int findByName(QStringView name);

// A row of the board as it reads across: its title's component and the
// fields in it that the history follows.
struct Row {
    const char16_t *titleName; // e.g. Label6
    const char16_t *title;     // e.g. MAIN
    std::span<const FieldId> fields;
};

std::span<const Row> rows();

// The row that holds the named component (a row title or a value field), or -1.
int rowOf(QStringView componentName);

} // namespace boardfields

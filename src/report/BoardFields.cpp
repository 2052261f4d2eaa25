/*
 * Fixed tables describe the board: Fields holds one entry per field id, Rows groups those ids into
 * the rows shown. An id is simply a position in Fields, so the table's order has to follow the
 * Fixed enumerators and then, level by level, LevelQuantity; a swapped entry would give a field
 * another's name, kind and band. The look-ups scan these constants from the start and keep no
 * state, so they need no set-up call.
 */
#include "BoardFields.h"

#include <array>

namespace boardfields
{
namespace
{

// The upper end is outside: 22 and 29.9 are in the band, 30 is not. Level fields point to these
// bands, so the bands need static storage.
constexpr Band TemperatureBand{22, 30};
constexpr Band HumidityBand{50, 75};
// The escape takes exactly four hex digits, so the final C is the letter after the degree sign.
constexpr const char16_t *Celsius = u"\u00B0C";
constexpr const char16_t *Percent = u"%";

// clang-format off
#define LEVEL_FIELDS(n) \
    FieldInfo{u"LblTemp" #n, u"Temperature", Kind::Reading, &TemperatureBand, Celsius}, \
    FieldInfo{u"LblHumidity" #n, u"Humidity", Kind::Reading, &HumidityBand, Percent}, \
    FieldInfo{u"LblBackTemp" #n, u"Heater temperature", Kind::Reading, &TemperatureBand, Celsius}, \
    FieldInfo{u"LblFan" #n, u"Fan", Kind::Mark, nullptr, nullptr}, \
    FieldInfo{u"LblBackHeat" #n, u"Heater", Kind::Mark, nullptr, nullptr}, \
    FieldInfo{u"LblBackHeatTime" #n, u"Heater last run", Kind::Text, nullptr, nullptr}
// clang-format on

constexpr std::array<FieldInfo, Count> Fields = {
    FieldInfo{u"LblMainTemp", u"Main board temperature", Kind::Reading, nullptr, Celsius},
    FieldInfo{u"LblEvmTemp", u"Temperature", Kind::Reading, nullptr, Celsius},
    FieldInfo{u"LblEvmHumidity", u"Humidity", Kind::Reading, nullptr, Percent},
    FieldInfo{u"LblAllFan", u"All levels' fans", Kind::Mark, nullptr, nullptr},
    FieldInfo{u"LblHarvesting", u"Harvesting", Kind::Mark, nullptr, nullptr},
    LEVEL_FIELDS(1),
    LEVEL_FIELDS(2),
    LEVEL_FIELDS(3),
    LEVEL_FIELDS(4),
    LEVEL_FIELDS(5),
};
#undef LEVEL_FIELDS

// Row holds only a span over its ids, so these arrays must live as long as Rows does.
constexpr FieldId MainFields[] = {MainTemperature};
constexpr FieldId EvmFields[] = {EvmTemperature, EvmHumidity};
constexpr FieldId AllLevelsFields[] = {AllLevelsFan};
constexpr FieldId HarvestingFields[] = {Harvesting};

// levelField works out each id: the fan of level 3 is 5 + 2 * 6 + 3 = 20, which has to be where
// LblFan3 stands in Fields.
#define LEVEL_ROW_FIELDS(n)                                                                        \
    constexpr FieldId Level##n##Fields[] = {levelField(LevelQuantity::Temperature, n),             \
                                            levelField(LevelQuantity::Humidity, n),                \
                                            levelField(LevelQuantity::HeaterTemperature, n),       \
                                            levelField(LevelQuantity::Fan, n),                     \
                                            levelField(LevelQuantity::Heater, n),                  \
                                            levelField(LevelQuantity::HeaterLastRun, n)};
LEVEL_ROW_FIELDS(1)
LEVEL_ROW_FIELDS(2)
LEVEL_ROW_FIELDS(3)
LEVEL_ROW_FIELDS(4)
LEVEL_ROW_FIELDS(5)
#undef LEVEL_ROW_FIELDS

constexpr Row Rows[] = {
    {u"Label6", u"MAIN", MainFields},
    {u"Label7", u"EVM", EvmFields},
    {u"Label1", u"LEVEL1", Level1Fields},
    {u"Label2", u"LEVEL2", Level2Fields},
    {u"Label3", u"LEVEL3", Level3Fields},
    {u"Label4", u"LEVEL4", Level4Fields},
    {u"Label5", u"LEVEL5", Level5Fields},
    {u"Label8", u"ALL LEVELS", AllLevelsFields},
    {u"Label9", u"HARVESTING", HarvestingFields},
};

} // namespace

// The id must be below Count, as the index is not checked.
const FieldInfo &info(FieldId id)
{
    return Fields[id];
}

// Test for -1 before using the result as a FieldId, which is unsigned and would turn it into 255.
int findByName(QStringView name)
{
    for (int id = 0; id < Count; ++id) {
        if (name == QStringView(Fields[std::size_t(id)].name))
            return id;
    }
    return -1;
}

std::span<const Row> rows()
{
    return Rows;
}

// The result is an index into rows(). Label3 and LblFan3 both give 4, the LEVEL3 row.
int rowOf(QStringView componentName)
{
    for (std::size_t row = 0; row < std::size(Rows); ++row) {
        if (componentName == QStringView(Rows[row].titleName))
            return int(row);
        for (FieldId id : Rows[row].fields) {
            if (componentName == QStringView(Fields[id].name))
                return int(row);
        }
    }
    return -1;
}

} // namespace boardfields

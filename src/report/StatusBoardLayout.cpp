/*
 * Holds the board's labels as a compile-time table and hands it out as a span. Small helpers fill
 * in the flags that labels of one kind share, and a macro expands each level into its row. The
 * names of the value fields are the ones the parser searches for, so the two must change together.
 */
#include "StatusBoardLayout.h"

#include <array>

namespace boardlayout
{
namespace
{

constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignTop;
constexpr Qt::Alignment Right = Qt::AlignRight | Qt::AlignTop;

// Row tops; the step is 19 pixels except 18 between LEVEL3 and LEVEL4.
constexpr int HeaderY = 34, MainY = 53, EvmY = 72, AllLevelsY = 185, HarvestingY = 204;
// Indexed by level number minus one: level 4 reads LevelY[3], 147. If LevelCount grows without a
// new top here, the added element is 0 and its row would land at the top of the page.
constexpr std::array<int, LevelCount> LevelY = {91, 110, 129, 147, 166};

constexpr BoardLabelPlace title(const char16_t *name, int y, const char16_t *caption)
{
    // The width of 0 has no effect because autoSize is set.
    return {name, 24, y, 0, Left, true, true, false, caption};
}
constexpr BoardLabelPlace header(const char16_t *name, int x, int width, Qt::Alignment align,
                                 const char16_t *caption)
{
    return {name, x, HeaderY, width, align, true, false, false, caption};
}
constexpr BoardLabelPlace value(const char16_t *name, int x, int y, int width, Qt::Alignment align,
                                const char16_t *caption)
{
    // The fixed width keeps right-aligned numbers on one edge as their text changes: 89 + 48 puts
    // the temperatures' edge at 137.
    return {name, x, y, width, align, false, false, true, caption};
}
constexpr BoardLabelPlace note(const char16_t *name, int y, const char16_t *caption)
{
    // Runs from 24 to 420, which leaves 12 pixels of the 432-pixel page on the right.
    return {name, 24, y, 396, Left, false, false, false, caption};
}

// One level row: temperature, humidity, fan, heater state, heater temperature,
// then the last-run field, which overlaps its neighbours and is drawn above them.
#define LEVEL_ROW(n)                                                                               \
    title(u"Label" #n, LevelY[n - 1], u"LEVEL" #n),                                                \
        value(u"LblTemp" #n, 89, LevelY[n - 1], 48, Right, u"0.00"),                               \
        value(u"LblHumidity" #n, 145, LevelY[n - 1], 48, Right, u"0.00"),                          \
        value(u"LblFan" #n, 209, LevelY[n - 1], 32, Left, u"-"),                                   \
        value(u"LblBackHeat" #n, 247, LevelY[n - 1], 32, Left, u"-"),                              \
        value(u"LblBackTemp" #n, 337, LevelY[n - 1], 48, Right, u"0.00"),                          \
        value(u"LblBackHeatTime" #n, 277, LevelY[n - 1], 72, Left, u"-")

// Order matters within a level row: the last-run field spans 277 to 349 and so crosses the heater
// state, which ends at 279, and the heater temperature, which starts at 337. LblHarvesting is
// spelled out because it is a value field that also sizes itself, a mix no helper gives.
constexpr BoardLabelPlace Labels[] = {
    header(u"Label11", 89, 48, Right, u"tempC"),
    header(u"Label12", 143, 48, Right, u"humi%"),
    header(u"Label13", 209, 32, Left, u"fan"),
    header(u"Label14", 245, 48, Left, u"heater"),
    header(u"Label15", 337, 48, Right, u"heatC"),
    title(u"Label6", MainY, u"MAIN"),
    value(u"LblMainTemp", 89, MainY, 48, Right, u"0.00"),
    title(u"Label7", EvmY, u"EVM"),
    value(u"LblEvmTemp", 89, EvmY, 48, Right, u"0.00"),
    value(u"LblEvmHumidity", 145, EvmY, 48, Right, u"0.00"),
    LEVEL_ROW(1),
    LEVEL_ROW(2),
    LEVEL_ROW(3),
    LEVEL_ROW(4),
    LEVEL_ROW(5),
    title(u"Label8", AllLevelsY, u"ALL LEVELS"),
    value(u"LblAllFan", 209, AllLevelsY, 32, Left, u"OFF"),
    title(u"Label9", HarvestingY, u"HARVESTING"),
    {u"LblHarvesting", 112, HarvestingY, 0, Left, false, true, true, u"OFF"},
    note(u"Label16", 254, u"Note: Optional temp is 22-30\u2103 and humidity 50-75%"),
    note(u"Label17", 273, u"Note: Optional room humidity for living is 40-50%"),
    note(u"Label18", 292,
         u"Note: Energy consumption: Idle less than 1W, 1 fan = 0.1W, 1 heater = 7W"),
};
#undef LEVEL_ROW

} // namespace

std::span<const BoardLabelPlace> labels()
{
    // The table has static storage, so the span stays valid for the whole run.
    return Labels;
}

} // namespace boardlayout

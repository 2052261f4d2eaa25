/*
 * Matches a report line against fixed phrases and column positions, then writes what it finds to
 * the board's fields and to the listener, if one is set. Board-wide phrases are tried first; level
 * lines then go on to the level rules. The level comes from the latest LEVEL header and is kept
 * between calls, so lines must be parsed in the order they arrived.
 */
#include "ReportParser.h"

#include <QVarLengthArray>

namespace
{

// Columns are counted from 1; a range past the end yields what exists.
QStringView columns(QStringView text, qsizetype first, qsizetype last)
{
    if (first > text.size())
        return {};
    // For columns 10 to 12 of an 11-character text this is sliced(9, 2), the last two characters.
    // Columns start at 1, so first must not be 0.
    return text.sliced(first - 1, std::min(last, text.size()) - first + 1);
}

QStringView fromColumn(QStringView text, qsizetype first)
{
    return first > text.size() ? QStringView() : text.sliced(first - 1);
}

// True when the first occurrence of the phrase begins at column 2 or later.
bool occursAfterFirstColumn(QStringView line, QStringView phrase)
{
    return line.indexOf(phrase) > 0;
}

bool contains(QStringView text, QStringView keyword)
{
    return text.indexOf(keyword) >= 0;
}

const QString Eight = QStringLiteral("        ");

using boardfields::LevelQuantity;

// The field of that quantity on the named level, or -1 for a level the
// history does not know (no such field is on the board either).
int levelFieldId(LevelQuantity quantity, QChar level)
{
    // The character '3' gives 3; one below '0' gives a negative number and fails the range check.
    const int number = level.unicode() - u'0';
    return number >= 1 && number <= boardfields::LevelCount
               ? boardfields::levelField(quantity, number)
               : -1;
}

} // namespace

// The board, the level string and the error sink are held by reference and must outlive the
// parser.
ReportParser::ReportParser(StatusBoard &board, QString &lastLevel, ParseErrorSink &errors,
                           NumberFormat format)
    : m_board(board), m_lastLevel(lastLevel), m_errors(errors), m_format(format)
{
}

void ReportParser::parseLine(const QString &line)
{
    // The copy keeps the line intact whatever its caller does with its own
    // string while an error box is open.
    const QString ownLine = line;
    // Declared outside the try so that the handler can show which part was being read. It is still
    // empty if a rule fails before any part is cut out.
    QStringView piece;
    try {
        applyRules(ownLine, piece);
    } catch (const Exception &error) {
        // Fields written before the failure keep their new values; only the rest of the line is
        // skipped.
        m_errors.showParseError({ownLine, piece, error.message()});
    }
}

void ReportParser::applyRules(QStringView line, QStringView &piece)
{
    // Each pair of phrases shares a stem: one search for the stem tells when
    // neither phrase can occur, which is most lines.
    using namespace boardfields;
    if (contains(line, u"All Fan o")) {
        if (occursAfterFirstColumn(line, u"All Fan on"))
            setMark(fixedField(m_allFan, u"LblAllFan"), AllLevelsFan, true);
        if (occursAfterFirstColumn(line, u"All Fan off"))
            setMark(fixedField(m_allFan, u"LblAllFan"), AllLevelsFan, false);
    }
    if (contains(line, u"Harvest ")) {
        if (occursAfterFirstColumn(line, u"Harvest begain"))
            setMark(fixedField(m_harvesting, u"LblHarvesting"), Harvesting, true);
        if (occursAfterFirstColumn(line, u"Harvest stop"))
            setMark(fixedField(m_harvesting, u"LblHarvesting"), Harvesting, false);
    }
    if (line.startsWith(u"Evm_temp:")) {
        piece = columns(line, 10, 12);
        setReading(fixedField(m_evmTemp, u"LblEvmTemp"), EvmTemperature,
                   conversion::toDecimal(piece, m_format));
        piece = columns(line, 24, 26);
        setReading(fixedField(m_evmHumidity, u"LblEvmHumidity"), EvmHumidity,
                   conversion::toDecimal(piece, m_format));
    }
    if (line.startsWith(u"Get_Main_NTC_temp:")) {
        piece = columns(line, 19, 21);
        setReading(fixedField(m_mainTemp, u"LblMainTemp"), MainTemperature,
                   conversion::toDecimal(piece, m_format));
    }
    const bool levelHeader = line.startsWith(u"LEVEL");
    if (levelHeader) {
        // "LEVEL3" gives "3". A bare "LEVEL" gives an empty level, and indented lines are then
        // ignored until a header names one.
        const QStringView level = columns(line, 6, 6);
        if (m_lastLevel != level)
            m_lastLevel = level.toString();
    }
    // Only a header or a line indented by eight spaces belongs to a level. Other lines end here
    // and leave the stored level as it was.
    if (!levelHeader && !line.startsWith(Eight))
        return;
    if (m_lastLevel.isEmpty())
        return;
    // Skips the eight characters of indent or header, so the level rules count columns the same
    // way for both. The piece stays the whole remainder from here on, and that is what a failed
    // conversion in the level rules reports.
    piece = fromColumn(line, 9);
    applyLevelRules(piece, m_lastLevel.front());
}

void ReportParser::applyLevelRules(QStringView remainder, QChar level)
{
    const bool heaterKeyword = contains(remainder, u"Back_Heat_");
    if (heaterKeyword && contains(remainder, u"Back_Heat_On"))
        setMark(levelField(u"LblBackHeat", level), levelFieldId(LevelQuantity::Heater, level),
                true);
    if (heaterKeyword && contains(remainder, u"Back_Heat_Off"))
        setMark(levelField(u"LblBackHeat", level), levelFieldId(LevelQuantity::Heater, level),
                false);
    // The phrase has 18 characters, so when it opens the remainder its number starts at column 19.
    // A remainder too short to hold a digit there is skipped without an error.
    if (contains(remainder, u"Get_Back_NTC_temp:") && remainder.size() >= 19) {
        StatusField &field = levelField(u"LblBackTemp", level);
        setReading(field, levelFieldId(LevelQuantity::HeaterTemperature, level),
                   conversion::toInteger(columns(remainder, 19, 21)));
        ColorTempLabel(field);
    }
    if (heaterKeyword && contains(remainder, u"Back_Heat_Time:")) {
        StatusField &field = levelField(u"LblBackHeatTime", level);
        // "Back_Heat_Time:" fills columns 1 to 15. The listener gets only the text after it,
        // without the "last run " that the caption adds.
        const QStringView lastRun = fromColumn(remainder, 16);
        QString caption = QStringLiteral("last run ");
        caption += lastRun;
        field.setCaption(caption);
        const int id = levelFieldId(LevelQuantity::HeaterLastRun, level);
        if (m_listener && id >= 0)
            m_listener->textWritten(boardfields::FieldId(id), lastRun);
    }
    // Here "temp:" must open the remainder, which puts the temperature in columns 6 to 8 and the
    // humidity in 16 to 18. Colouring comes after both readings because it works from the captions
    // they set.
    if (remainder.startsWith(u"temp:")) {
        StatusField &temperature = levelField(u"LblTemp", level);
        setReading(temperature, levelFieldId(LevelQuantity::Temperature, level),
                   conversion::toInteger(columns(remainder, 6, 8)));
        StatusField &humidity = levelField(u"LblHumidity", level);
        setReading(humidity, levelFieldId(LevelQuantity::Humidity, level),
                   conversion::toInteger(columns(remainder, 16, 18)));
        ColorTempLabel(temperature);
        ColorHumidityLabel(humidity);
        const bool fanKeyword = contains(remainder, u"Fan o");
        if (fanKeyword && contains(remainder, u"Fan on"))
            setMark(levelField(u"LblFan", level), levelFieldId(LevelQuantity::Fan, level), true);
        if (fanKeyword && contains(remainder, u"Fan off"))
            setMark(levelField(u"LblFan", level), levelFieldId(LevelQuantity::Fan, level), false);
    }
}

void ReportParser::setReading(StatusField &field, int id, double tenths)
{
    // Readings come in tenths: 253 becomes 25.3. The parameter is a double, so whole numbers from
    // toInteger keep their decimal in the division.
    const double value = tenths / 10;
    field.setCaption(conversion::formatReading(value, m_format));
    if (m_listener && id >= 0)
        m_listener->readingWritten(boardfields::FieldId(id), value);
}

// A mark: colour first, then caption, as the board has always set them.
void ReportParser::setMark(StatusField &field, int id, bool on)
{
    field.setFontColor(on ? colors::Lime : colors::Gray);
    field.setCaption(on ? QStringLiteral("ON") : QStringLiteral("OFF"));
    if (m_listener && id >= 0)
        m_listener->markWritten(boardfields::FieldId(id), on);
}

// The band is decided on the text the field shows, as the user sees it.
void ReportParser::ColorTempLabel(StatusField &field)
{
    // Must use the format that setReading wrote with, or a decimal comma would not read back. A
    // raw 299 shows as 29.9 and is Lime; 300 shows as 30 and is Red.
    const double value = conversion::toDecimal(field.caption(), m_format);
    field.setFontColor(value >= 22 && value < 30 ? colors::Lime : colors::Red);
}

void ReportParser::ColorHumidityLabel(StatusField &field)
{
    const double value = conversion::toDecimal(field.caption(), m_format);
    // The lower bound is inside the band and the upper one outside: 50 is Lime, 75 is Red.
    field.setFontColor(value >= 50 && value < 75 ? colors::Lime : colors::Red);
}

StatusField &ReportParser::fixedField(StatusField *&cache, QStringView name)
{
    // The pointer found first is kept for the parser's lifetime, so the board must not destroy or
    // replace that field meanwhile. A failed search is not remembered and is repeated next time.
    if (!cache)
        cache = m_board.findField(name);
    if (!cache)
        throw EFieldNotFound(QStringLiteral("No status field named '%1'").arg(name));
    return *cache;
}

StatusField &ReportParser::levelField(QStringView prefix, QChar level)
{
    // "LblTemp" and level '3' make "LblTemp3". The longest prefix used, "LblBackHeatTime", needs
    // 16 characters with its level, so the name fits the inline buffer without a heap allocation.
    QVarLengthArray<QChar, 24> name(prefix.begin(), prefix.end());
    name.append(level);
    const QStringView fullName(name.data(), name.size());
    if (StatusField *field = m_board.findField(fullName))
        return *field;
    throw EFieldNotFound(QStringLiteral("No status field named '%1'").arg(fullName));
}

#include "ReportParser.h"

#include <QVarLengthArray>

namespace
{

// Columns are counted from 1; a range past the end yields what exists.
QStringView columns(QStringView text, qsizetype first, qsizetype last)
{
    if (first > text.size())
        return {};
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

// A mark: colour first, then caption, as the board has always set them.
void markOn(StatusField &field)
{
    field.setFontColor(colors::Lime);
    field.setCaption(QStringLiteral("ON"));
}

void markOff(StatusField &field)
{
    field.setFontColor(colors::Gray);
    field.setCaption(QStringLiteral("OFF"));
}

} // namespace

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
    QStringView piece;
    try {
        applyRules(ownLine, piece);
    } catch (const Exception &error) {
        m_errors.showParseError({ownLine, piece, error.message()});
    }
}

void ReportParser::applyRules(QStringView line, QStringView &piece)
{
    // Each pair of phrases shares a stem: one search for the stem tells when
    // neither phrase can occur, which is most lines.
    if (contains(line, u"All Fan o")) {
        if (occursAfterFirstColumn(line, u"All Fan on"))
            markOn(fixedField(m_allFan, u"LblAllFan"));
        if (occursAfterFirstColumn(line, u"All Fan off"))
            markOff(fixedField(m_allFan, u"LblAllFan"));
    }
    if (contains(line, u"Harvest ")) {
        if (occursAfterFirstColumn(line, u"Harvest begain"))
            markOn(fixedField(m_harvesting, u"LblHarvesting"));
        if (occursAfterFirstColumn(line, u"Harvest stop"))
            markOff(fixedField(m_harvesting, u"LblHarvesting"));
    }
    if (line.startsWith(u"Evm_temp:")) {
        piece = columns(line, 10, 12);
        setReading(fixedField(m_evmTemp, u"LblEvmTemp"), conversion::toDecimal(piece, m_format));
        piece = columns(line, 24, 26);
        setReading(fixedField(m_evmHumidity, u"LblEvmHumidity"),
                   conversion::toDecimal(piece, m_format));
    }
    if (line.startsWith(u"Get_Main_NTC_temp:")) {
        piece = columns(line, 19, 21);
        setReading(fixedField(m_mainTemp, u"LblMainTemp"), conversion::toDecimal(piece, m_format));
    }
    const bool levelHeader = line.startsWith(u"LEVEL");
    if (levelHeader) {
        const QStringView level = columns(line, 6, 6);
        if (m_lastLevel != level)
            m_lastLevel = level.toString();
    }
    if (!levelHeader && !line.startsWith(Eight))
        return;
    if (m_lastLevel.isEmpty())
        return;
    piece = fromColumn(line, 9);
    applyLevelRules(piece, m_lastLevel.front());
}

void ReportParser::applyLevelRules(QStringView remainder, QChar level)
{
    const bool heaterKeyword = contains(remainder, u"Back_Heat_");
    if (heaterKeyword && contains(remainder, u"Back_Heat_On"))
        markOn(levelField(u"LblBackHeat", level));
    if (heaterKeyword && contains(remainder, u"Back_Heat_Off"))
        markOff(levelField(u"LblBackHeat", level));
    if (contains(remainder, u"Get_Back_NTC_temp:") && remainder.size() >= 19) {
        StatusField &field = levelField(u"LblBackTemp", level);
        setReading(field, conversion::toInteger(columns(remainder, 19, 21)));
        ColorTempLabel(field);
    }
    if (heaterKeyword && contains(remainder, u"Back_Heat_Time:")) {
        StatusField &field = levelField(u"LblBackHeatTime", level);
        QString caption = QStringLiteral("last run ");
        caption += fromColumn(remainder, 16);
        field.setCaption(caption);
    }
    if (remainder.startsWith(u"temp:")) {
        StatusField &temperature = levelField(u"LblTemp", level);
        setReading(temperature, conversion::toInteger(columns(remainder, 6, 8)));
        StatusField &humidity = levelField(u"LblHumidity", level);
        setReading(humidity, conversion::toInteger(columns(remainder, 16, 18)));
        ColorTempLabel(temperature);
        ColorHumidityLabel(humidity);
        const bool fanKeyword = contains(remainder, u"Fan o");
        if (fanKeyword && contains(remainder, u"Fan on"))
            markOn(levelField(u"LblFan", level));
        if (fanKeyword && contains(remainder, u"Fan off"))
            markOff(levelField(u"LblFan", level));
    }
}

void ReportParser::setReading(StatusField &field, double tenths)
{
    field.setCaption(conversion::formatReading(tenths / 10, m_format));
}

// The band is decided on the text the field shows, as the user sees it.
void ReportParser::ColorTempLabel(StatusField &field)
{
    const double value = conversion::toDecimal(field.caption(), m_format);
    field.setFontColor(value >= 22 && value < 30 ? colors::Lime : colors::Red);
}

void ReportParser::ColorHumidityLabel(StatusField &field)
{
    const double value = conversion::toDecimal(field.caption(), m_format);
    field.setFontColor(value >= 50 && value < 75 ? colors::Lime : colors::Red);
}

StatusField &ReportParser::fixedField(StatusField *&cache, QStringView name)
{
    if (!cache)
        cache = m_board.findField(name);
    if (!cache)
        throw EFieldNotFound(QStringLiteral("No status field named '%1'").arg(name));
    return *cache;
}

StatusField &ReportParser::levelField(QStringView prefix, QChar level)
{
    QVarLengthArray<QChar, 24> name(prefix.begin(), prefix.end());
    name.append(level);
    const QStringView fullName(name.data(), name.size());
    if (StatusField *field = m_board.findField(fullName))
        return *field;
    throw EFieldNotFound(QStringLiteral("No status field named '%1'").arg(fullName));
}

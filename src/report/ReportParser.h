#pragma once

#include "NumberConversion.h"
#include "ReadingListener.h"
#include "StatusBoard.h"

#include <QString>

// A line the parser could not read. Its box shows text(): the line, CR LF,
// the piece being read, CR LF, the error message. The parts are given apart
// (and the line and piece as views, valid during the call) so that a box can
// shorten a huge line without first copying it whole.
struct ParseError {
    QStringView line;
    QStringView piece;
    QString message;

    QString text() const
    {
        QString joined;
        joined.reserve(line.size() + piece.size() + message.size() + 4);
        joined += line;
        joined += u"\r\n";
        joined += piece;
        joined += u"\r\n";
        joined += message;
        return joined;
    }
};

// Where the parser shows a line it could not read.
class ParseErrorSink
{
public:
    virtual ~ParseErrorSink() = default;
    virtual void showParseError(const ParseError &error) = 0;
};

// A per-level field name that names no field on the board.
class EFieldNotFound : public Exception
{
public:
    using Exception::Exception;
};

// Reads the device's report lines into the status board. The level named by
// the last level header is kept in a string the owner provides, so it is
// shared by every caller (received lines and replayed ones alike).
class ReportParser
{
public:
    ReportParser(StatusBoard &board, QString &lastLevel, ParseErrorSink &errors,
                 NumberFormat format);

    // Applies every rule that the line matches. A failure ends the line and is
    // shown through the error sink; nothing is thrown to the caller.
    void parseLine(const QString &line);

    NumberFormat numberFormat() const { return m_format; }

    // Told of every value written to a field from now on; nullptr for none.
    void setListener(ReadingListener *listener) { m_listener = listener; }
    ReadingListener *listener() const { return m_listener; }

private:
    void applyRules(QStringView line, QStringView &piece);
    void applyLevelRules(QStringView remainder, QChar level);
    // The field's id in the history, or -1 when it has none.
    void setReading(StatusField &field, int id, double tenths);
    void setMark(StatusField &field, int id, bool on);
    void ColorTempLabel(StatusField &field);
    void ColorHumidityLabel(StatusField &field);
    StatusField &fixedField(StatusField *&cache, QStringView name);
    StatusField &levelField(QStringView prefix, QChar level);

    StatusBoard &m_board;
    QString &m_lastLevel;
    ParseErrorSink &m_errors;
    NumberFormat m_format;
    ReadingListener *m_listener = nullptr;
    StatusField *m_allFan = nullptr;
    StatusField *m_harvesting = nullptr;
    StatusField *m_evmTemp = nullptr;
    StatusField *m_evmHumidity = nullptr;
    StatusField *m_mainTemp = nullptr;
};

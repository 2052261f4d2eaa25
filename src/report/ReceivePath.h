#pragma once

#include "LineSink.h"
#include "LineStore.h"
#include "ReportParser.h"

#include <QString>

// The one road of received text: line assembly, the console's store of
// lines, and the parser. The window's receive handler, its ParseLine and its
// replay all go through it, and so do the fuzz target and the benchmarks;
// nothing here knows of widgets.
//
// The two working strings (the line being assembled and the last level) and
// the store belong to the owner, so they outlive the port's openings.
class ReceivePath
{
public:
    ReceivePath(QString &serialLine, QString &lastLevel, LineStore &console, StatusBoard &board,
                ParseErrorSink &errors, NumberFormat format)
        : m_serialLine(serialLine), m_console(console), m_parser(board, lastLevel, errors, format)
    {
    }

    // Received text, one character per byte: each finished line goes to the
    // console's store while echoing is on, then to parseLine in every case.
    void receive(QStringView text);

    // The device went away: the unfinished line ends here, stored (when
    // echoing) and logged as cut but not parsed, so it is never joined to
    // what a device sends after it comes back.
    void breakPendingLine();

    // The parser's one entry point: every received and every replayed line.
    // A replayed line is not new from the device, so it is not recorded.
    void parseLine(const QString &line);

    // Told of every value that received lines write to the board, with the
    // time of their delivery; nullptr for none.
    void setReadingListener(ReadingListener *listener) { m_readings = listener; }

    // Every finished line also goes to this log, whether echoed or not.
    void setLineLog(LineSink *log) { m_log = log; }

    // The console's "Active" box: read at each line end.
    void setEchoing(bool echoing) { m_echoing = echoing; }
    bool isEchoing() const { return m_echoing; }

    const LineStore &console() const { return m_console; }
    NumberFormat numberFormat() const { return m_parser.numberFormat(); }

private:
    void keep(const QString &line, bool cut); // on the console (when echoing) and in the log

    QString &m_serialLine;
    LineStore &m_console;
    ReportParser m_parser;
    bool m_echoing = true;
    LineSink *m_log = nullptr;
    ReadingListener *m_readings = nullptr;
};

// Arbitrary received bytes through line assembly and the parser, into a board
// in memory. Sanitizers catch memory and undefined-behaviour faults; the
// checks below catch a parser that loses its own invariants.
#include "LineAssembler.h"
#include "MemoryStatusBoard.h"
#include "ReportParser.h"

#include <cstdint>
#include <cstdlib>

namespace
{
struct CollectingSink : ParseErrorSink {
    QString lastLine;
    void showParseError(const QString &text) override
    {
        // The box always starts with the line as received, then CR LF.
        if (!text.startsWith(lastLine + QStringLiteral("\r\n")))
            std::abort();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static MemoryStatusBoard board;
    static QString lastLevel;
    static CollectingSink sink;
    // The first byte picks the user's separator, so both kinds are explored.
    const NumberFormat format{size > 0 && (data[0] & 1) ? QChar(u',') : QChar(u'.')};
    ReportParser parser(board, lastLevel, sink, format);
    QString pending;
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    LineAssembler(pending).feed(text, [&](const QString &line) {
        sink.lastLine = line;
        parser.parseLine(line);
        if (lastLevel.size() > 1)
            std::abort();
    });
    if (pending.contains(u'\r') || pending.contains(u'\n'))
        std::abort();
    return 0;
}

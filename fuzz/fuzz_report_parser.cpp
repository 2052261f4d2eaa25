// Arbitrary received bytes through the monitor's receive path (line assembly,
// the console's store, the parser) into a board in memory, and each error
// through the text its box would show. Every input starts from a fresh
// monitor, so a fault reproduces from its input alone. Sanitizers catch memory
// and undefined-behaviour faults; the checks below catch a path that loses its
// own invariants.
#include "DisplayText.h"
#include "LineAssembler.h"
#include "MemoryStatusBoard.h"
#include "ReceivePath.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace
{

void require(bool condition)
{
    if (!condition)
        std::abort();
}

struct BoxText : ParseErrorSink {
    const LineStore *console = nullptr;
    qsizetype linesBefore = 0;
    void showParseError(const ParseError &error) override
    {
        const QString text = error.text();
        // The box starts with the line as received (already on the console
        // when echoing), then CR LF; it holds exactly two CR LF.
        require(text.count(QStringLiteral("\r\n")) == 2);
        const QString line = text.section(QStringLiteral("\r\n"), 0, 0);
        if (console && console->size() > linesBefore)
            require(console->line(console->size() - 1) == line);
        // What the box shows stays within a screenful, whatever the line.
        const QString shown = displaytext::shortened(text);
        for (const QString &row : shown.split(u'\n'))
            require(row.size() <= displaytext::MaxShownLine + 48);
        require(shown.size() <= text.size() + 3 * 48);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the user's separator, whether the console echoes,
    // and how the bytes are cut into deliveries.
    const std::uint8_t control = data[0];
    const NumberFormat format{control & 1 ? QChar(u',') : QChar(u'.')};
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QString serialLine, lastLevel;
    LineStore console;
    MemoryStatusBoard board;
    BoxText box;
    box.console = &console;
    ReceivePath path(serialLine, lastLevel, console, board, box, format);
    path.setEchoing(!(control & 2));

    const qsizetype delivery = 1 + (control >> 2);
    for (qsizetype at = 0; at < text.size(); at += delivery) {
        box.linesBefore = console.size();
        path.receive(QStringView(text).sliced(at, std::min(delivery, text.size() - at)));
        require(lastLevel.size() <= 1);
        require(serialLine.size() <= LineAssembler::MaxLineLength);
        require(!serialLine.contains(u'\r') && !serialLine.contains(u'\n'));
    }
    if (path.isEchoing()) {
        // Every carriage return ended one stored line.
        require(console.size() >= text.count(u'\r'));
    } else {
        require(console.size() == 0);
    }
    // The replay reads the stored lines back through the same parser.
    box.console = nullptr;
    for (qsizetype i = 0; i < console.size(); ++i)
        path.parseLine(console.line(i));
    return 0;
}

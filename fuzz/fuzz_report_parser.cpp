// Arbitrary received bytes through the monitor's receive path (line assembly,
// the console's store, the parser, the history) into a board in memory, and each error
// through the text its box would show. Every input starts from a fresh
// monitor, so a fault reproduces from its input alone. Sanitizers catch memory
// and undefined-behaviour faults; the checks below catch a path that loses its
// own invariants.
#include "DisplayText.h"
#include "LineAssembler.h"
#include "MemoryStatusBoard.h"
#include "ReadingHistory.h"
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

// The history ends with what the board shows, and its queries hold up.
void checkHistory(ReadingHistory &history, MemoryStatusBoard &board, NumberFormat format)
{
    for (int id = 0; id < boardfields::Count; ++id) {
        const boardfields::FieldInfo &info = boardfields::info(boardfields::FieldId(id));
        const FieldSeries &series = history.series(boardfields::FieldId(id));
        if (series.isEmpty())
            continue;
        const auto held = series.valueAt(series.lastConfirmed());
        require(held.has_value());
        const QString caption = board.field(info.name)->caption();
        switch (info.kind) {
        case boardfields::Kind::Reading:
            require(conversion::formatReading(held->value, format) == caption);
            break;
        case boardfields::Kind::Mark:
            require(caption == (held->value != 0 ? u"ON" : u"OFF"));
            break;
        case boardfields::Kind::Text:
            require(caption.startsWith(QStringLiteral("last run ") + held->text));
            require(held->text.size() <= FieldSeries::TextKept);
            break;
        }
        const qint64 from = series.firstTime() - 1000, to = series.lastConfirmed() + 1000;
        for (const PlotColumn &column : series.plot(from, to, 37))
            require(!column.known || column.low <= column.high);
        const BandTime band = series.bandTime(from, to);
        require(band.inBandMs >= 0 && band.inBandMs <= band.heldMs);
    }
    history.interrupt();
    for (int id = 0; id < boardfields::Count; ++id)
        require(!history.series(boardfields::FieldId(id)).isHolding());
}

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
    ReadingHistory history;
    path.setReadingListener(&history);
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
    checkHistory(history, board, format);
    // The replay reads the stored lines back through the same parser.
    box.console = nullptr;
    for (qsizetype i = 0; i < console.size(); ++i)
        path.parseLine(console.line(i));
    return 0;
}

/*
 * Searches the bytes of stored lines in steps, so that a caller can do other work in between. find
 * and findLast look within one line; LineSearch walks the lines from a starting point, wrapping
 * round once, and stops at the first match, while MatchCount goes from the top to count the
 * matches and place a given one among them. For both, start must come before step, and it fixes
 * the number of lines covered, so lines added later are not looked at.
 */
#include "LineSearch.h"

#include <algorithm>
#include <cstring>

namespace
{

// Latin-1 letters folded to one case: received bytes are Latin-1 characters.
const std::array<char, 256> &folded()
{
    static const std::array<char, 256> table = [] {
        std::array<char, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[size_t(c)] = char(QChar(char16_t(c)).toLower().unicode() <= 0xFF
                                    ? QChar(char16_t(c)).toLower().unicode()
                                    : c);
        return t;
    }();
    return table;
}

// Folds into a buffer that is reused: no allocation per line searched.
QByteArrayView foldInto(QByteArrayView bytes, QByteArray &buffer)
{
    const auto &table = folded();
    buffer.resize(bytes.size());
    char *out = buffer.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = table[uchar(bytes[i])];
    // The view points into buffer and holds only until that is next written, so findLast needs
    // separate buffers for line and needle.
    return QByteArrayView(buffer.constData(), bytes.size());
}

QByteArray fold(QByteArrayView bytes)
{
    QByteArray out;
    foldInto(bytes, out);
    return out;
}

} // namespace

int LineSearch::find(QByteArrayView line, const QByteArray &needle, bool matchCase, int from)
{
    if (needle.isEmpty() || from > line.size())
        return -1;
    if (matchCase)
        return int(line.indexOf(needle, from));
    // Candidates are found by the first byte in either case (memchr is
    // vectorised), then compared with cases folded: no copy of the line.
    const auto &table = folded();
    const uchar first = uchar(table[uchar(needle[0])]);
    // The capitals of ÿ and µ lie outside Latin-1; such a byte keeps its own value, and the second
    // memchr is then skipped.
    const uchar other = uchar(QChar(char16_t(first)).toUpper().unicode() <= 0xFF
                                  ? QChar(char16_t(first)).toUpper().unicode()
                                  : first);
    const char *begin = line.data(), *end = line.data() + line.size();
    const qsizetype tail = needle.size() - 1;
    // Candidates stop where the rest of the needle would no longer fit: with 10 bytes and a needle
    // of 3, tail is 2 and the last start tried is 7. This also keeps candidate[i] inside the line.
    for (const char *at = begin + from; at + tail < end;) {
        const char *a = static_cast<const char *>(std::memchr(at, first, size_t(end - tail - at)));
        const char *b =
            other == first
                ? nullptr
                : static_cast<const char *>(std::memchr(at, other, size_t(end - tail - at)));
        // The nearer of the two cases, or a match further left would be passed over.
        const char *candidate = !a ? b : !b ? a : std::min(a, b);
        if (!candidate)
            return -1;
        qsizetype i = 1;
        while (i <= tail && table[uchar(candidate[i])] == table[uchar(needle[i])])
            ++i;
        if (i > tail)
            return int(candidate - begin);
        at = candidate + 1;
    }
    return -1;
}

int LineSearch::findLast(QByteArrayView line, const QByteArray &needle, bool matchCase, int before)
{
    if (needle.isEmpty() || before < 0)
        return -1;
    thread_local QByteArray lineBuffer, needleBuffer;
    const QByteArrayView haystack = matchCase ? line : foldInto(line, lineBuffer);
    const QByteArrayView wanted =
        matchCase ? QByteArrayView(needle) : foldInto(needle, needleBuffer);
    // The last match that starts before `before`.
    const qsizetype from = std::min<qsizetype>(before - 1, haystack.size() - wanted.size());
    // A negative from is answered here because lastIndexOf would count it from the end. It arises
    // when before is 0 or the line is shorter than the needle.
    return from < 0 ? -1 : int(haystack.lastIndexOf(wanted, from));
}

void LineSearch::start(const LineStore &lines, const QByteArray &needle, bool matchCase,
                       qsizetype line, int column, bool forward)
{
    m_needle = matchCase ? needle : fold(needle);
    m_matchCase = matchCase;
    m_forward = forward;
    m_count = lines.size();
    m_running = !needle.isEmpty() && m_count > 0;
    m_wrapped = false;
    m_match = {};
    // The inner max keeps the upper bound from being -1 for an empty store, as std::clamp requires
    // bounds in order.
    m_startLine = std::clamp<qsizetype>(line, 0, std::max<qsizetype>(m_count - 1, 0));
    m_startColumn = column;
    m_line = m_startLine;
    m_looked = 0;
}

bool LineSearch::step(const LineStore &lines, qsizetype budget)
{
    for (qsizetype n = 0; m_running && n < budget; ++n) {
        if (m_looked > m_count) { // every line, and the start line's other part
            m_running = false;
            break;
        }
        const QByteArrayView bytes = lines.bytes(m_line);
        int at = -1;
        const bool first = m_looked == 0, last = m_looked == m_count;
        if (m_forward) {
            const int from = first ? m_startColumn : 0;
            at = find(bytes, m_needle, m_matchCase, from);
            // find gives the leftmost match, so one at or past the start column means there is
            // none before it, and the first visit has already covered that part.
            if (last && at >= m_startColumn)
                at = -1; // back where it began
        } else {
            // One past the line's size lets a match start anywhere in the line.
            const int before = first ? m_startColumn : int(bytes.size()) + 1;
            at = findLast(bytes, m_needle, m_matchCase, before);
            // The mirror case: findLast gives the rightmost match, so one before the start column
            // rules out the part still to be searched.
            if (last && at >= 0 && at < m_startColumn)
                at = -1;
        }
        if (at >= 0) {
            m_match = {m_line, at, int(m_needle.size())};
            m_running = false;
            break;
        }
        ++m_looked;
        if (m_forward) {
            if (++m_line == m_count) {
                m_line = 0;
                m_wrapped = true;
            }
        } else if (m_line-- == 0) {
            m_line = m_count - 1;
            m_wrapped = true;
        }
    }
    // True means finished, with or without a match; without one, m_match keeps the default set by
    // start.
    return !m_running;
}

void MatchCount::start(const LineStore &lines, const QByteArray &needle, bool matchCase,
                       LineSearch::Match found)
{
    m_needle = matchCase ? needle : fold(needle);
    m_matchCase = matchCase;
    m_found = found;
    m_count = lines.size();
    m_line = 0;
    m_total = 0;
    m_ordinal = 0;
    m_running = !needle.isEmpty();
}

bool MatchCount::step(const LineStore &lines, qsizetype budget)
{
    for (qsizetype n = 0; m_running && n < budget && m_line < m_count; ++n, ++m_line) {
        const QByteArrayView bytes = lines.bytes(m_line);
        // Each search resumes after the whole match, so matches do not overlap: "aa" is counted
        // twice in "aaaa". m_ordinal counts from 1 and stays 0 unless a counted match starts
        // exactly where m_found does.
        for (int at = LineSearch::find(bytes, m_needle, m_matchCase, 0); at >= 0;
             at = LineSearch::find(bytes, m_needle, m_matchCase, at + int(m_needle.size()))) {
            ++m_total;
            if (m_line == m_found.line && at == m_found.start)
                m_ordinal = m_total;
        }
    }
    // Checked outside the loop so that an empty store, or a budget that ends on the last line,
    // finishes in this same call.
    if (m_line >= m_count)
        m_running = false;
    return !m_running;
}

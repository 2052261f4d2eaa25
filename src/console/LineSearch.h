#pragma once

#include "LineStore.h"

#include <QByteArray>

#include <array>

// Finds text in the lines held, in steps, so that a search through millions
// of lines never holds up the window: each step looks at a bounded number of
// lines, and received lines may be appended between steps (a search covers
// the lines held when it started). Matching is byte by byte, as received;
// without matching case, letters of Latin-1 match either case.
class LineSearch
{
public:
    struct Match {
        qsizetype line = -1;
        int start = 0;
        int length = 0;
        bool found() const { return line >= 0; }
    };

    // From just after (forward) or just before (backward) the given place,
    // wrapping around the lines held once.
    void start(const LineStore &lines, const QByteArray &needle, bool matchCase, qsizetype line,
               int column, bool forward);
    // Looks at up to `budget` lines; true when the search has ended, found
    // or not.
    bool step(const LineStore &lines, qsizetype budget);
    bool isRunning() const { return m_running; }
    Match match() const { return m_match; }
    bool wrapped() const { return m_wrapped; }

    // The first match in one line at or after `from`, or -1.
    static int find(QByteArrayView line, const QByteArray &needle, bool matchCase, int from);
    static int findLast(QByteArrayView line, const QByteArray &needle, bool matchCase, int before);

private:
    QByteArray m_needle;
    bool m_matchCase = true;
    bool m_forward = true;
    bool m_running = false;
    bool m_wrapped = false;
    qsizetype m_count = 0;     // lines held when the search started
    qsizetype m_startLine = 0; // where it began
    int m_startColumn = 0;
    qsizetype m_line = 0; // the next line to look at
    qsizetype m_looked = 0;
    Match m_match;
};

// Counts the matches in the lines held, in steps as LineSearch looks for one,
// and which of them a found match is: the find bar's "3 of 17". Matches do
// not overlap, as going from one to the next finds them.
class MatchCount
{
public:
    void start(const LineStore &lines, const QByteArray &needle, bool matchCase,
               LineSearch::Match found);
    // Looks at up to `budget` lines; true when every line held at the start is counted.
    bool step(const LineStore &lines, qsizetype budget);
    void stop() { m_running = false; }
    bool isRunning() const { return m_running; }
    qsizetype total() const { return m_total; }
    qsizetype ordinal() const { return m_ordinal; } // 1 for the first; 0 when not among them

private:
    QByteArray m_needle;
    bool m_matchCase = true;
    bool m_running = false;
    LineSearch::Match m_found;
    qsizetype m_count = 0; // lines held when counting started
    qsizetype m_line = 0;
    qsizetype m_total = 0;
    qsizetype m_ordinal = 0;
};

/*
 * Gathers CSV rows in memory and passes them to an append-only file in batches. beginWrites sets
 * the time of the rows that follow, the written methods add a row each, and endWrites hands the
 * batch over and empties it. alarm and flush go through the same hand-over, so rows reach the file
 * in the order they were added.
 */
#include "ReadingLog.h"

#include <QDateTime>

// The messages are matched by position, so their order must stay as it is.
ReadingLog::ReadingLog(const QString &path, FailureHandler onFailure)
    : m_file(path,
             {QStringLiteral("The reading log %1 cannot be opened: %2.\n"
                             "Monitoring goes on without it."),
              QStringLiteral("The reading log %1 cannot be written: %2.\n"
                             "Readings are no longer logged; monitoring goes on."),
              QStringLiteral("The reading log %1 ended in a cut row (the program was ended "
                             "while writing, or the disk filled); it was ended before this run's "
                             "rows."),
              QStringLiteral("The reading log %1 is paused: %2. Readings are kept in memory (up "
                             "to 4 MiB) until there is room again; monitoring goes on."),
              QStringLiteral("The reading log %1 goes on: its disk has room again. Readings that "
                             "changed while it was paused are in it."),
              QStringLiteral("The reading log %1 goes on: its disk has room again. Readings that "
                             "changed while it was paused are in it, except %2 that did not fit "
                             "in the 4 MiB kept meanwhile.")},
             std::move(onFailure), ReadingCsv::Header.toByteArray(), true)
{
    m_rows.setTime(QDateTime::currentMSecsSinceEpoch()); // rows outside a delivery still get one
}

ReadingLog::~ReadingLog()
{
    endWrites(); // the file writes out what it holds as it goes
}

void ReadingLog::beginWrites(qint64 msecsSinceEpoch)
{
    m_rows.setTime(msecsSinceEpoch);
}

void ReadingLog::readingWritten(boardfields::FieldId field, double value)
{
    m_rows.reading(field, value);
}

void ReadingLog::markWritten(boardfields::FieldId field, bool on)
{
    m_rows.mark(field, on);
}

void ReadingLog::textWritten(boardfields::FieldId field, QStringView text)
{
    m_rows.text(field, text);
}

void ReadingLog::endWrites()
{
    // Emptying the buffer right after the hand-over is what makes a second call harmless: it has
    // no rows to repeat.
    m_file.handOver(m_rows.rows());
    m_rows.clear();
}

void ReadingLog::alarm(qint64 time, QByteArrayView field, bool raised)
{
    // Rows already waiting keep their own stamps and go out with the alarm. Later rows carry the
    // alarm's time until beginWrites sets another.
    m_rows.setTime(time);
    m_rows.event(QByteArray("Alarm").append(field), raised ? "raised" : "cleared");
    endWrites();
}

void ReadingLog::setFreeSpaceGuard(const FreeSpaceGuard &guard)
{
    m_file.setFreeSpaceGuard(guard);
}

void ReadingLog::flush()
{
    // Without this, rows still held here would be missing from what the file waits for.
    endWrites();
    m_file.flush();
}

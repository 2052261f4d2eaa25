/*
 * Turns listener calls into CSV rows gathered in m_rows and hands them to m_file when a delivery
 * ends. The time set by beginWrites applies to the rows that follow it.
 */
#include "ReadingLog.h"

#include <QDateTime>

ReadingLog::ReadingLog(const QString &path, FailureHandler onFailure)
    : m_file(path,
             {QStringLiteral("The reading log %1 cannot be opened: %2.\n"
                             "Monitoring goes on without it."),
              QStringLiteral("The reading log %1 cannot be written: %2.\n"
                             "Readings are no longer logged; monitoring goes on.")},
             std::move(onFailure))
{
    m_rows.setTime(QDateTime::currentMSecsSinceEpoch()); // rows outside a delivery still get one
    // A log that already has content gets no second header among its rows.
    if (m_file.wasEmpty())
        m_file.handOver(ReadingCsv::Header);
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
    m_file.handOver(m_rows.rows());
    // Without this the next handover, even the one from flush or the destructor, would write the
    // same rows again.
    m_rows.clear();
}

void ReadingLog::flush()
{
    endWrites();
    m_file.flush();
}

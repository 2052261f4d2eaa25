/*
 * Copies a range of lines from a LineStore to a UserFile through a buffer. The constructor opens
 * the file, step is called until it returns true, and commit then writes what the buffer still
 * holds and completes the file. A write or commit that fails cancels the file before the Exception
 * is thrown.
 */
#include "LineSaver.h"

#include "Exception.h"

#include <algorithm>

namespace
{
constexpr qsizetype BufferSize = 1 << 20;
}

LineSaver::LineSaver(const LineStore &lines, const QString &path, Range range)
    : m_range(range), m_next(range.first)
{
    // An empty store makes last -1, so a range from 0 is finished at the first step.
    m_range.last = std::min(m_range.last, lines.size() - 1);
    try {
        m_file = std::make_unique<UserFile>(path);
    } catch (const Exception &error) {
        throw Exception(
            QStringLiteral("The console could not be saved to %1: %2.").arg(path, error.message()));
    }
    m_buffer.reserve(BufferSize + 4096);
}

bool LineSaver::step(const LineStore &lines, qint64 budgetBytes)
{
    qint64 written = 0;
    while (m_next <= m_range.last && written < budgetBytes) {
        QByteArrayView bytes = lines.bytes(m_next);
        // The end is cut before the start because both columns count from the line's beginning: on
        // a single line, columns 3 to 8 leave 5 bytes.
        if (m_next == m_range.last && m_range.endColumn >= 0)
            bytes = bytes.first(std::min<qsizetype>(m_range.endColumn, bytes.size()));
        if (m_next == m_range.first)
            bytes = bytes.sliced(std::min<qsizetype>(m_range.firstColumn, bytes.size()));
        m_buffer.append(bytes.data(), bytes.size());
        m_buffer.append("\r\n", 2);
        written += bytes.size() + 2;
        ++m_next;
        if (m_buffer.size() >= BufferSize)
            writeOut();
    }
    return m_next > m_range.last;
}

void LineSaver::writeOut()
{
    if (const QString error = m_file->write(m_buffer); !error.isEmpty())
        fail(error);
    // Unlike clear(), resize(0) keeps the reserved memory for the next lines.
    m_buffer.resize(0);
}

void LineSaver::commit()
{
    writeOut();
    try {
        m_file->commit();
    } catch (const Exception &error) {
        fail(error.message());
    }
}

void LineSaver::cancel() noexcept
{
    m_file->cancel();
}

void LineSaver::fail(const QString &reason)
{
    cancel();
    throw Exception(
        QStringLiteral("The console could not be saved to %1: %2.").arg(m_file->path(), reason));
}

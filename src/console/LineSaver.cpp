#include "LineSaver.h"

#include "Exception.h"
#include "SystemFile.h"

#include <algorithm>

namespace
{
constexpr qsizetype BufferSize = 1 << 20;
}

LineSaver::LineSaver(const LineStore &lines, const QString &path, Range range)
    : m_file(path), m_range(range), m_next(range.first)
{
    m_range.last = std::min(m_range.last, lines.size() - 1);
    m_file.setDirectWriteFallback(false); // never write in place over the chosen name
    if (!m_file.open(QIODevice::WriteOnly))
        fail(m_file.errorString());
    m_buffer.reserve(BufferSize + 4096);
}

bool LineSaver::step(const LineStore &lines, qint64 budgetBytes)
{
    qint64 written = 0;
    while (m_next <= m_range.last && written < budgetBytes) {
        QByteArrayView bytes = lines.bytes(m_next);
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

// Past QSaveFile's own writing: a write a full disk cuts short leaves it no
// reason to give ("Unknown error"); errno, read at the failing call, has it.
void LineSaver::writeOut()
{
    if (const QString error = systemfile::writeAll(m_file.handle(), m_buffer); !error.isEmpty())
        fail(error);
    m_buffer.resize(0);
}

void LineSaver::commit()
{
    writeOut();
    // QSaveFile syncs as well, but says nothing of a failure; a disk that
    // fails only now (a network file system) is named here.
    if (const QString error = systemfile::syncData(m_file.handle()); !error.isEmpty())
        fail(error);
    if (!m_file.commit())
        throw Exception(QStringLiteral("The console could not be saved to %1: %2.")
                            .arg(m_file.fileName(), m_file.errorString()));
}

void LineSaver::cancel() noexcept
{
    m_file.cancelWriting();
    m_file.commit(); // with writing cancelled: removes the temporary file
}

void LineSaver::fail(const QString &reason)
{
    const QString name = m_file.fileName();
    cancel();
    throw Exception(QStringLiteral("The console could not be saved to %1: %2.").arg(name, reason));
}

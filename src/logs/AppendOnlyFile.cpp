#include "AppendOnlyFile.h"

#include "Exception.h"
#include "SystemError.h"

#include <chrono>
#include <utility>

namespace
{
constexpr qsizetype WriteSoonerAt = 1 << 20; // a flood is written before the second is up
constexpr qsizetype KeepAtMost = 4 * WriteSoonerAt;

// What ends a cut last row of the regular file: nothing when its last byte
// is a line feed (or it cannot be read: a log may be write-only to its
// writer), a line feed, or in a file of quoted rows whose cut row has an
// open quote (an odd count since its start, within the last 64 KiB), a quote
// and a line feed.
QByteArray endOfCutRow(const AppendFile &file, bool quoted)
{
    const QByteArray tail = file.tail(64 * 1024);
    if (tail.isEmpty() || tail.endsWith('\n'))
        return {};
    const QByteArrayView row = QByteArrayView(tail).sliced(tail.lastIndexOf('\n') + 1);
    return quoted && row.count('"') % 2 == 1 ? QByteArrayLiteral("\"\n") : QByteArrayLiteral("\n");
}

// Where the next write() from `from` ends: after the last whole row that
// fits in MaxWrite, or after the row that starts there when it alone is
// longer. A batch is whole rows, so it always ends on a row's end.
qsizetype endOfRowsFrom(QByteArrayView bytes, qsizetype from)
{
    const qsizetype limit = from + AppendOnlyFile::MaxWrite;
    if (limit >= bytes.size())
        return bytes.size();
    const qsizetype lastEnd = bytes.lastIndexOf('\n', limit - 1);
    if (lastEnd >= from)
        return lastEnd + 1;
    const qsizetype rowEnd = bytes.indexOf('\n', limit);
    return rowEnd < 0 ? bytes.size() : rowEnd + 1;
}

} // namespace

AppendOnlyFile::AppendOnlyFile(const QString &path, Messages messages, FailureHandler onFailure,
                               QByteArray header, bool quoted)
    : m_path(path), m_messages(std::move(messages)), m_onFailure(std::move(onFailure))
{
    try {
        m_file = std::make_unique<AppendFile>(path);
    } catch (const Exception &refused) {
        throw Exception(m_messages.cannotOpen.arg(path, refused.message()));
    }
    // Two logs appending to one file would mix their rows: a second one, in
    // this program or another, is refused. Devices such as the null device are
    // shared freely; where the file system has no such locks, logging goes
    // on without one.
    if (m_file->isRegular() && !m_file->lockExclusively())
        throw Exception(
            m_messages.cannotOpen.arg(path, QStringLiteral("another log is writing to it")));
    if (m_file->isRegular() && m_file->size() == 0) {
        m_lead = std::move(header);
    } else if (m_file->isRegular()) {
        // A disk that filled during an earlier run (or another program) left
        // a cut row: this run's first row would otherwise join it.
        m_lead = endOfCutRow(*m_file, quoted);
        m_leadEndsCutRow = !m_lead.isEmpty();
    }
    m_writer = std::thread([this] { writerMain(); });
}

AppendOnlyFile::~AppendOnlyFile()
{
    flush();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_writer.join();
}

void AppendOnlyFile::handOver(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    bool soon;
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_pending.append(bytes);
        soon = m_pending.size() >= WriteSoonerAt;
    }
    if (soon)
        m_wake.notify_one();
}

void AppendOnlyFile::flush()
{
    std::unique_lock lock(m_mutex);
    const quint64 wanted = ++m_flushes;
    m_wake.notify_one();
    m_written.wait(lock, [&] { return m_done >= wanted; });
}

void AppendOnlyFile::setFreeSpaceGuard(const FreeSpaceGuard &guard)
{
    std::lock_guard lock(m_mutex);
    m_guard = guard;
    m_guardChanged = true;
}

void AppendOnlyFile::writerMain()
{
    QByteArray bytes; // swapped with the pending buffer, so both keep their capacity
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, std::chrono::seconds(1), [this] {
            return m_stop || m_done < m_flushes || m_pending.size() >= WriteSoonerAt;
        });
        const quint64 flushes = m_flushes;
        bytes.swap(m_pending);
        const bool stop = m_stop;
        const FreeSpaceGuard guard = m_guard;
        if (std::exchange(m_guardChanged, false))
            m_room.forget();
        lock.unlock();
        if (!bytes.isEmpty() && m_file->isOpen())
            writeOut(bytes, guard);
        if (bytes.capacity() > KeepAtMost)
            bytes = QByteArray(); // after a backlog, do not hold on to its memory
        else
            bytes.resize(0);
        lock.lock();
        m_done = flushes;
        m_written.notify_all();
        if (stop)
            return;
    }
}

void AppendOnlyFile::writeOut(QByteArray &bytes, const FreeSpaceGuard &guard)
{
    if (m_file->isRegular() && !m_room.hasRoom(m_path, guard)) {
        // The batch is dropped whole: no row is cut, and memory stays bounded.
        if (!std::exchange(m_toldPaused, true))
            tell(m_messages.paused.arg(m_path));
        return;
    }
    if (std::exchange(m_toldPaused, false))
        tell(m_messages.resumed.arg(m_path));
    const qint64 sizeBefore = m_file->isRegular() ? m_file->size() : -1;
    const qsizetype lead = m_lead.size();
    if (lead > 0)
        bytes.prepend(m_lead);
    QString error;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qsizetype end = endOfRowsFrom(bytes, done);
        const qint64 n = m_file->write(QByteArrayView(bytes).sliced(done, end - done), error);
        if (n == 0)
            break;
        done += n;
    }
    if (error.isEmpty()) {
        m_lead.clear();
        if (lead > 0 && std::exchange(m_leadEndsCutRow, false))
            tell(m_messages.endedCutRow.arg(m_path));
        return;
    }
    if (sizeBefore >= 0 && done > 0) {
        // Rows hold no line feed: keep those that made it whole, never a cut
        // one that the next run's rows would join (should this fail too,
        // the next run ends the cut row).
        const qsizetype whole = bytes.lastIndexOf('\n', done - 1) + 1;
        m_file->truncate(sizeBefore + whole);
    }
    fail(error);
}

void AppendOnlyFile::fail(const QString &reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_failed)
            return;
        m_failed = true;
        m_pending.clear();
    }
    // Lets go of the file and its lock now, not when the program ends, so
    // another log may take it during this run.
    m_file->close();
    tell(m_messages.cannotWrite.arg(m_path, reason));
}

void AppendOnlyFile::tell(const QString &message) const
{
    if (m_onFailure)
        m_onFailure(message);
}

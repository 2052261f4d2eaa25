#include "AppendOnlyFile.h"

#include "Exception.h"
#include "SystemError.h"

#include <algorithm>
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
        // An earlier run ended while writing (a kill) or found its disk full,
        // or another program left a cut row: this run's first row would
        // otherwise join it.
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
        // What a pause kept goes first, making room for what came since.
        if (m_file->isOpen() && m_pause != Pause::None && !m_held.isEmpty())
            writeOut(guard);
        if (m_file->isOpen()) {
            take(bytes);
            if (!m_held.isEmpty())
                writeOut(guard);
        }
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

// New rows join those waiting to be written; during a pause, as many whole
// rows as fit in HoldAtMost, and the rest are counted.
void AppendOnlyFile::take(QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    qsizetype fits = bytes.size();
    if (m_pause != Pause::None && m_held.size() + bytes.size() > HoldAtMost) {
        const qsizetype room = HoldAtMost - m_held.size();
        fits = room > 0 ? bytes.lastIndexOf('\n', room - 1) + 1 : 0;
        m_dropped += QByteArrayView(bytes).sliced(fits).count('\n');
    }
    if (m_held.isEmpty() && fits == bytes.size())
        m_held.swap(bytes); // the usual case: nothing waits, nothing copied
    else
        m_held.append(QByteArrayView(bytes).first(fits));
    if (!m_lead.isEmpty() && !m_held.isEmpty()) {
        m_held.prepend(m_lead);
        m_heldLead = m_lead.size();
        m_lead.clear();
    }
}

void AppendOnlyFile::writeOut(const FreeSpaceGuard &guard)
{
    if (m_file->isRegular() && !mayTry(guard))
        return;
    const qint64 sizeBefore = m_file->isRegular() ? m_file->size() : -1;
    QString error;
    qsizetype done = 0;
    while (done < m_held.size()) {
        const qsizetype end = endOfRowsFrom(m_held, done);
        const qint64 n = m_file->write(QByteArrayView(m_held).sliced(done, end - done), error);
        if (n == 0)
            break;
        done += n;
    }
    // Rows hold no line feed: keep those that made it whole, never a cut
    // one that later rows would join (should taking it back fail too, the
    // next run ends the cut row).
    const qsizetype whole = error.isEmpty() ? done
                            : done > 0      ? m_held.lastIndexOf('\n', done - 1) + 1
                                            : 0;
    if (whole != done && sizeBefore >= 0)
        m_file->truncate(sizeBefore + whole);
    const bool leadWritten = m_heldLead > 0 && whole >= m_heldLead;
    if (leadWritten)
        m_heldLead = 0;
    if (whole == m_held.size() && m_held.capacity() > KeepAtMost)
        m_held = QByteArray();
    else
        m_held.remove(0, whole);
    const bool noRoom = m_file->isRegular() && m_file->lastNoRoom() != AppendFile::NoRoom::None;
    if (error.isEmpty())
        resume();
    else if (noRoom)
        pause(m_file->lastNoRoom() == AppendFile::NoRoom::SizeLimit ? Pause::SizeLimit
                                                                    : Pause::DiskFull);
    if (leadWritten && std::exchange(m_leadEndsCutRow, false))
        tell(m_messages.endedCutRow.arg(m_path));
    if (!error.isEmpty() && !noRoom)
        fail(error);
}

// Whether to write now: never while the disk has less room than the guard
// asks for; after a write found the disk full, once it shows room for the
// first write again. A size limit shows nowhere: it is simply tried again.
bool AppendOnlyFile::mayTry(const FreeSpaceGuard &guard)
{
    if (!m_room.hasRoom(m_path, guard)) {
        pause(Pause::NearlyFull);
        return false;
    }
    if (m_pause != Pause::DiskFull)
        return true;
    return FreeSpaceGuard{quint64(std::min(m_held.size(), MaxWrite)), 0}.hasRoom(m_path);
}

void AppendOnlyFile::pause(Pause why)
{
    if (m_pause == Pause::None) {
        const QString reason = why == Pause::NearlyFull
                                   ? QStringLiteral("the disk holding it has less than 1 GiB or "
                                                    "5 % free")
                               : why == Pause::SizeLimit
                                   ? QStringLiteral("the file size limit was reached")
                                   : QStringLiteral("the disk holding it is full");
        m_dropped = 0;
        tell(m_messages.paused.arg(m_path, reason));
    }
    m_pause = why;
}

void AppendOnlyFile::resume()
{
    if (std::exchange(m_pause, Pause::None) == Pause::None)
        return;
    tell(m_dropped == 0 ? m_messages.resumed.arg(m_path)
                        : m_messages.resumedWithLoss.arg(m_path).arg(m_dropped));
    m_dropped = 0;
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
    m_held = QByteArray();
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

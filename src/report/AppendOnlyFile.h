#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A file that is only ever appended to, written by a thread of its own: the
// caller hands bytes over and goes on, the writer puts them in the file at
// least once a second (sooner when much is waiting) and when the file goes,
// so a slow or full disk never holds up the caller. A failure to write is
// told once, through the handler (called on the writer thread); what comes
// after it is dropped. Nothing already in the file is ever touched.
class AppendOnlyFile
{
public:
    // The texts the user is shown; %1 is the path, %2 the system's reason.
    struct Messages {
        QString cannotOpen;
        QString cannotWrite;
    };
    using FailureHandler = std::function<void(const QString &message)>;

    // Throws Exception with messages.cannotOpen when the file cannot be
    // opened (or created) for appending.
    AppendOnlyFile(const QString &path, Messages messages, FailureHandler onFailure);
    ~AppendOnlyFile(); // writes out what was handed over
    AppendOnlyFile(const AppendOnlyFile &) = delete;
    AppendOnlyFile &operator=(const AppendOnlyFile &) = delete;

    // Queues the bytes for the writer; dropped once writing has failed.
    void handOver(QByteArrayView bytes);

    // Waits until everything handed over so far is written (or failed).
    void flush();

    QString path() const { return m_path; }
    // Whether the file held nothing when it was opened, so a header belongs in it.
    bool wasEmpty() const { return m_wasEmpty; }

private:
    void writerMain();
    void fail(const QString &reason);

    QString m_path;
    Messages m_messages;
    FailureHandler m_onFailure;
    int m_fd = -1;
    bool m_wasEmpty = false;

    std::mutex m_mutex; // guards the fields below
    std::condition_variable m_wake;
    std::condition_variable m_written;
    QByteArray m_pending;
    quint64 m_flushes = 0; // flushes asked for
    quint64 m_done = 0;    // of them, written (or dropped after a failure)
    bool m_failed = false;
    bool m_stop = false;
    std::thread m_writer;
};

#pragma once

#include "SerialBackend.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// A device the test plays, behind the port component in place of a system
// port: no pseudo-terminal, and the stream arrives exactly in the pieces the
// test sends, one piece a wait of the port's event thread (a piece larger
// than the port takes is read in parts). What the device does happens in the
// order the test scripts it: bytes, modem lines, going away and coming back.
//
// The test keeps the ScriptedDevice; the port owns the backend() made from
// it. Either may go first.
class ScriptedDevice
{
public:
    // Bytes the device sends.
    void send(const QByteArray &bytes) { push({Step::Bytes, bytes, {}, {}}); }
    void setLines(const ModemLines &lines) { push({Step::Lines, {}, lines, {}}); }
    // The device goes away, once what it sent before is read; the port then
    // tries to reopen it until plugIn() comes in the script (what is sent
    // between the two is lost).
    void unplug(const QString &reason) { push({Step::Loss, {}, {}, reason}); }
    void plugIn() { push({Step::Back, {}, {}, {}}); }

    bool isOpen() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->open;
    }
    QString openedPort() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->port;
    }
    // The line settings the port applied last.
    LineSettings settings() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->settings;
    }
    // Script steps the port has not taken yet.
    std::size_t pending() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->script.size();
    }

    std::unique_ptr<SerialBackend> backend() { return std::make_unique<Backend>(m_state); }

private:
    struct Step {
        enum Kind { Bytes, Lines, Loss, Back } kind;
        QByteArray bytes;
        ModemLines lines;
        QString reason;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Step> script;
        bool woken = false;
        bool open = false;
        QString port;
        LineSettings settings;
        ModemLines lines;
    };

    class Backend : public SerialBackend
    {
    public:
        explicit Backend(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        void open(const QString &portName) override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->open = true;
            m_state->port = portName;
        }
        void setupQueues(int, int) override {}
        void applyLineSettings(const LineSettings &settings) override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->settings = settings;
        }
        void applyTimeouts(const TComTimeouts &) override {}
        ModemLines modemLines() override
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->lines;
        }
        // What was sent and not read yet is gone, as from a system's buffers.
        void purge() override
        {
            std::lock_guard lock(m_state->mutex);
            std::erase_if(m_state->script,
                          [](const Step &step) { return step.kind == Step::Bytes; });
        }
        void close() noexcept override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->open = false;
        }

        PortActivity waitForActivity(QByteArray &received, qsizetype maxBytes) override
        {
            std::unique_lock lock(m_state->mutex);
            PortActivity activity;
            for (;;) {
                m_state->changed.wait(
                    lock, [this] { return m_state->woken || !m_state->script.empty(); });
                if (m_state->woken) {
                    activity.woken = true;
                    return activity;
                }
                Step &step = m_state->script.front();
                switch (step.kind) {
                case Step::Bytes: {
                    const qsizetype taken = std::min(maxBytes, step.bytes.size());
                    received.append(step.bytes.first(taken));
                    step.bytes.remove(0, taken);
                    if (step.bytes.isEmpty())
                        m_state->script.pop_front();
                    activity.received = taken > 0;
                    return activity;
                }
                case Step::Lines:
                    m_state->lines = activity.lines = step.lines;
                    activity.modemChanged = true;
                    m_state->script.pop_front();
                    return activity;
                case Step::Loss:
                    activity.lost = true;
                    activity.lostReason = step.reason;
                    m_state->lines = {};
                    m_state->script.pop_front();
                    return activity;
                case Step::Back: // back without having gone: nothing happens
                    m_state->script.pop_front();
                    break;
                }
            }
        }
        // What the device sent while it was away never arrives.
        bool reconnect() override
        {
            std::unique_lock lock(m_state->mutex);
            auto back = m_state->script.end();
            m_state->changed.wait(lock, [this, &back] {
                back = std::find_if(m_state->script.begin(), m_state->script.end(),
                                    [](const Step &step) { return step.kind == Step::Back; });
                return m_state->woken || back != m_state->script.end();
            });
            if (m_state->woken)
                return false;
            m_state->script.erase(m_state->script.begin(), back + 1);
            return true;
        }
        void wake() override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->woken = true;
            m_state->changed.notify_all();
        }
        void resetWake() override
        {
            std::lock_guard lock(m_state->mutex);
            m_state->woken = false;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    void push(Step step)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->script.push_back(std::move(step));
        m_state->changed.notify_all();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

#pragma once

#include "BoardFields.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

// The alarm rules and their defaults.
struct AlarmRules {
    static constexpr int Silent = boardfields::Count;   // the rule "device silent"
    static constexpr int Lost = boardfields::Count + 1; // the rule "device lost"
    static constexpr int Count = boardfields::Count + 2;

    struct BandRule {
        bool on = false; // only banded readings have one
        boardfields::Band band{0, 0};
    };
    // Each level's temperature and humidity by the band the board colours
    // them by; heater temperatures are off (a heater heats above that band).
    std::array<BandRule, boardfields::Count> bands = defaultBands();
    qint64 delayMs = 5 * 60'000; // out of band this long before it is raised
    qint64 clearMs = 60'000;     // back in band this long before it is cleared
    bool silentOn = true;
    qint64 silentMs = 30'000; // no complete report line this long while started
    bool lostOn = true;

    static std::array<BandRule, boardfields::Count> defaultBands();
};

// One raise or clear.
struct AlarmEvent {
    enum class State { Raised, Cleared };
    State state = State::Raised;
    int rule = 0;         // a board field's id, or AlarmRules::Silent or ::Lost
    double value = 0;     // the reading's newest value (band rules)
    qint64 since = 0;     // wall time (ms since 1970) the episode began
    qint64 at = 0;        // wall time of this event
    bool stopped = false; // cleared because monitoring stopped, not because all is well
};

// Decides when alarms are raised and cleared, from what the monitor sees,
// with times given by the caller: a monotonic clock for the delays (a wall
// clock that jumps moves nothing) and the wall clock for what is reported.
// Free of timers: the caller asks nextDue() and calls advance() then.
//
// A band rule's episode begins with the first reading outside the band and
// ends once its readings have been inside for clearMs; it is raised when,
// outside the band, it has lasted delayMs. So a reading that wobbles across
// an edge raises once and clears once.
class AlarmTracker
{
public:
    using Listener = std::function<void(const AlarmEvent &event)>;

    AlarmTracker(AlarmRules rules, Listener listener);

    void setRules(const AlarmRules &rules, qint64 wall); // raised alarms of rules now off clear

    void started(qint64 mono, qint64 wall);
    void reading(boardfields::FieldId field, double value, qint64 mono, qint64 wall);
    void reportLine(qint64 mono, qint64 wall); // a complete report line came
    // Lost or stopped, nothing new is heard: band alarms not yet raised are
    // forgotten, raised ones stay until fresh readings clear them.
    void lost(qint64 mono, qint64 wall);
    void back(qint64 mono, qint64 wall);
    void stopped(qint64 mono, qint64 wall); // Stop: silence and loss no longer matter

    // Raises and clears what is due at `mono`.
    void advance(qint64 mono, qint64 wall);
    // When advance has something to do next, if ever.
    std::optional<qint64> nextDue() const;

    const AlarmRules &rules() const { return m_rules; }
    bool isRaised(int rule) const { return m_episodes[std::size_t(rule)].raised; }
    int raisedCount() const;
    qint64 raisedSince(int rule) const { return m_episodes[std::size_t(rule)].sinceWall; }
    double lastValue(int rule) const { return m_episodes[std::size_t(rule)].value; }

private:
    struct Episode {
        bool open = false;
        bool raised = false;
        qint64 startMono = 0;
        qint64 sinceWall = 0;
        std::optional<qint64> inSinceMono; // back inside the band since
        double value = 0;
    };
    void raise(int rule, qint64 wall);
    void clear(int rule, qint64 wall, bool stopped = false);
    void forgetPending();

    AlarmRules m_rules;
    Listener m_listener;
    std::array<Episode, AlarmRules::Count> m_episodes{};
    bool m_started = false;
    qint64 m_lastReportMono = 0;
    qint64 m_lastReportWall = 0;
};

/*
 * Keeps one episode for each rule and moves it from open to raised to cleared as readings and
 * times come in. Events such as reading() record what happened and when; advance() compares those
 * times with the delays and calls raise() or clear(), which tell the listener. nextDue() works out
 * from the same state when advance() is next needed, so the conditions in the two must match.
 * Delays use only the monotonic time, while wall times are just carried into the events.
 */
#include "AlarmTracker.h"

#include <algorithm>

std::array<AlarmRules::BandRule, boardfields::Count> AlarmRules::defaultBands()
{
    std::array<BandRule, boardfields::Count> bands{};
    for (int id = 0; id < boardfields::Count; ++id) {
        // A field without a band keeps the zeroed rule, which is off.
        if (const boardfields::Band *band = boardfields::info(boardfields::FieldId(id)).band)
            bands[std::size_t(id)] = {true, *band};
    }
    // A heater that heats reads well above the level's comfort band, which
    // the board colours it by: judged by that band, every working heater
    // would be an alarm. Its user switches it on with a band of their own.
    for (int level = 1; level <= boardfields::LevelCount; ++level)
        bands[boardfields::levelField(boardfields::LevelQuantity::HeaterTemperature, level)].on =
            false;
    return bands;
}

AlarmTracker::AlarmTracker(AlarmRules rules, Listener listener)
    : m_rules(std::move(rules)), m_listener(std::move(listener))
{
}

// Rules that stay on keep their episodes, so a changed delay or band does not restart the count.
// New delays take effect at the next advance(), a new band at the next reading.
void AlarmTracker::setRules(const AlarmRules &rules, qint64 wall)
{
    m_rules = rules;
    for (int id = 0; id < boardfields::Count; ++id) {
        Episode &episode = m_episodes[std::size_t(id)];
        if (!m_rules.bands[std::size_t(id)].on && episode.open) {
            // Cleared before the episode is wiped, because the event takes its value and start
            // time from it.
            if (episode.raised)
                clear(id, wall);
            episode = {};
        }
    }
    if (!m_rules.silentOn && m_episodes[AlarmRules::Silent].raised)
        clear(AlarmRules::Silent, wall);
    if (!m_rules.lostOn && m_episodes[AlarmRules::Lost].raised)
        clear(AlarmRules::Lost, wall);
}

void AlarmTracker::started(qint64 mono, qint64 wall)
{
    m_started = true;
    m_lastReportMono = mono; // silent from here on, if nothing comes
    m_lastReportWall = wall;
}

void AlarmTracker::reading(boardfields::FieldId field, double value, qint64 mono, qint64 wall)
{
    const AlarmRules::BandRule &rule = m_rules.bands[field];
    if (!rule.on)
        return;
    Episode &episode = m_episodes[field];
    // Kept for readings inside the band as well, so that a clear event reports the value that came
    // back and not the one that went out.
    episode.value = value;
    if (!rule.band.contains(value)) {
        if (!episode.open) {
            episode.open = true;
            episode.startMono = mono;
            episode.sinceWall = wall;
        }
        // One reading outside cancels the countdown to clearing; the next reading inside starts it
        // from zero.
        episode.inSinceMono.reset();
    } else if (episode.open && !episode.inSinceMono) {
        episode.inSinceMono = mono;
    }
    advance(mono, wall);
}

void AlarmTracker::reportLine(qint64 mono, qint64 wall)
{
    m_lastReportMono = mono;
    m_lastReportWall = wall;
    if (m_episodes[AlarmRules::Silent].raised)
        clear(AlarmRules::Silent, wall);
}

void AlarmTracker::forgetPending()
{
    // Nothing new is heard: no band alarm may rise or clear on the last
    // values heard, however long they are held.
    for (int id = 0; id < boardfields::Count; ++id) {
        Episode &episode = m_episodes[std::size_t(id)];
        // A raised alarm stays open but loses its time inside, so after the gap it needs a full
        // clearMs of fresh readings to clear.
        if (episode.raised)
            episode.inSinceMono.reset();
        else
            episode = Episode{};
    }
}

void AlarmTracker::lost(qint64, qint64 wall)
{
    forgetPending();
    if (m_rules.lostOn && !m_episodes[AlarmRules::Lost].raised) {
        // Set before raise(), which copies it into the event. A second lost() while the alarm
        // stands changes neither the time nor the listener's view.
        m_episodes[AlarmRules::Lost].sinceWall = wall;
        raise(AlarmRules::Lost, wall);
    }
}

void AlarmTracker::back(qint64 mono, qint64 wall)
{
    if (m_episodes[AlarmRules::Lost].raised)
        clear(AlarmRules::Lost, wall);
    m_lastReportMono = mono; // silence counts again from its return
    m_lastReportWall = wall;
}

void AlarmTracker::stopped(qint64, qint64 wall)
{
    // Keeps advance() and nextDue() from counting silence until started() is called again.
    m_started = false;
    forgetPending();
    for (int rule : {AlarmRules::Silent, AlarmRules::Lost}) {
        if (m_episodes[std::size_t(rule)].raised)
            clear(rule, wall, true);
    }
}

void AlarmTracker::advance(qint64 mono, qint64 wall)
{
    for (int id = 0; id < boardfields::Count; ++id) {
        Episode &episode = m_episodes[std::size_t(id)];
        if (!episode.open)
            continue;
        // Tested before raising. An episode that was never raised ends here without an event: out
        // at 0 s, inside from 200 s with clearMs at 60 s, it is dropped at 260 s, before a delayMs
        // of 300 s is up.
        if (episode.inSinceMono && mono - *episode.inSinceMono >= m_rules.clearMs) {
            if (episode.raised)
                clear(id, wall);
            episode = Episode{};
            continue;
        }
        // A short return inside holds the raise back but does not move startMono: out at 0 s, in
        // at 280 s and out again at 290 s still raises at 300 s.
        if (!episode.raised && !episode.inSinceMono && mono - episode.startMono >= m_rules.delayMs)
            raise(id, wall);
    }
    Episode &silent = m_episodes[AlarmRules::Silent];
    // A lost device is silent anyway, so no second alarm is raised for it.
    if (m_started && m_rules.silentOn && !silent.raised && !m_episodes[AlarmRules::Lost].raised &&
        mono - m_lastReportMono >= m_rules.silentMs) {
        // The silence began with the last report, not when the limit ran out: with silentMs at 30
        // s, an alarm raised at 10:00:30 says since 10:00:00.
        silent.sinceWall = m_lastReportWall;
        raise(AlarmRules::Silent, wall);
    }
}

// Gives the earliest deadline, or nothing when no rule is waiting. A raised alarm still outside
// its band has none, as only a new reading can change it. A deadline that advance() would not act
// on would stay due and make the caller's timer fire again and again.
std::optional<qint64> AlarmTracker::nextDue() const
{
    std::optional<qint64> due;
    const auto take = [&due](qint64 time) { due = due ? std::min(*due, time) : time; };
    for (int id = 0; id < boardfields::Count; ++id) {
        const Episode &episode = m_episodes[std::size_t(id)];
        if (!episode.open)
            continue;
        if (episode.inSinceMono)
            take(*episode.inSinceMono + m_rules.clearMs);
        else if (!episode.raised)
            take(episode.startMono + m_rules.delayMs);
    }
    if (m_started && m_rules.silentOn && !m_episodes[AlarmRules::Silent].raised &&
        !m_episodes[AlarmRules::Lost].raised)
        take(m_lastReportMono + m_rules.silentMs);
    return due;
}

int AlarmTracker::raisedCount() const
{
    return int(std::count_if(m_episodes.begin(), m_episodes.end(),
                             [](const Episode &episode) { return episode.raised; }));
}

void AlarmTracker::raise(int rule, qint64 wall)
{
    Episode &episode = m_episodes[std::size_t(rule)];
    // Set before the listener is called, so that isRaised() and raisedCount() already agree with
    // the event it gets.
    episode.raised = true;
    if (m_listener)
        m_listener({AlarmEvent::State::Raised, rule, episode.value, episode.sinceWall, wall});
}

void AlarmTracker::clear(int rule, qint64 wall, bool stopped)
{
    Episode &episode = m_episodes[std::size_t(rule)];
    // Only the flag is reset here. For a band rule the caller wipes the rest of the episode, since
    // the event below still needs it.
    episode.raised = false;
    if (m_listener)
        m_listener(
            {AlarmEvent::State::Cleared, rule, episode.value, episode.sinceWall, wall, stopped});
}

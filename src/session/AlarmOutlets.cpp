/*
 * Hands one raise or clear to each outlet in turn, stamped with the event's own time where a time
 * is kept; a null pointer skips that outlet alone.
 */
#include "AlarmOutlets.h"

#include "AlarmText.h"

void AlarmOutlets::deliver(const AlarmEvent &event, const AlarmRules &rules) const
{
    const bool raised = event.state == AlarmEvent::State::Raised;
    const QString name = alarmtext::name(event.rule);
    // Rule numbers below Count double as field ids; higher ones have no span but still reach the
    // outlets below.
    if (history && event.rule < boardfields::Count) {
        const auto field = boardfields::FieldId(event.rule);
        if (raised)
            history->alarms().raised(field, event.at);
        else
            history->alarms().cleared(field, event.at);
    }
    if (readingLog)
        readingLog->alarm(event.at, name.toLatin1(), raised);
    if (mqtt)
        mqtt->alarm(name, raised);
    if (command)
        command->post(AlarmCommand::of(event, rules));
}

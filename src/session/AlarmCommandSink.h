#pragma once

#include "AlarmCommand.h"
#include "SessionSink.h"

#include <memory>

// The user's command, run for every raise and clear while there is one.
class AlarmCommandSink final : public SessionSink
{
public:
    explicit AlarmCommandSink(const std::unique_ptr<AlarmCommand> &command) : m_command(command) {}

    void alarmChanged(const AlarmEvent &event, const AlarmRules &rules) override
    {
        if (m_command)
            m_command->post(AlarmCommand::of(event, rules));
    }

private:
    const std::unique_ptr<AlarmCommand> &m_command;
};

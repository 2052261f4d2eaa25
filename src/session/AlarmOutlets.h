#pragma once

#include "AlarmCommand.h"
#include "AlarmTracker.h"
#include "MqttReadings.h"
#include "ReadingHistory.h"
#include "ReadingLog.h"

// Where a raise or clear goes besides the faces, the same for the window and
// the recorder: the span the trends shade, the reading log's row, the
// broker's alarm topic and the user's command (each when there is one).
struct AlarmOutlets {
    ReadingHistory *history = nullptr;
    ReadingLog *readingLog = nullptr;
    MqttReadings *mqtt = nullptr;
    AlarmCommand *command = nullptr;

    void deliver(const AlarmEvent &event, const AlarmRules &rules) const;
};

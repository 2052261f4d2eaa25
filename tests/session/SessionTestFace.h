#pragma once

// A face of the session tests' own: it lends the session what a face lends
// and keeps only what it is told.
#include "MemoryStatusBoard.h"
#include "MonitoringSession.h"

#include <algorithm>
#include <optional>

namespace sessiontest
{
const boardfields::FieldId Temp1 =
    boardfields::levelField(boardfields::LevelQuantity::Temperature, 1);

struct Told {
    QString message;
    MonitoringSession::Topic topic;
};

// What a face lends the session, and what the session says to it.
struct TestFace : ParseErrorSink {
    QString serialLine;
    QString lastLevel;
    LineStore console;
    MemoryStatusBoard board;
    int parseErrors = 0;
    MonitoringSession session;
    QList<Told> told;
    QList<AlarmEvent> alarms;

    explicit TestFace(std::unique_ptr<SerialBackend> backend = createPlatformSerialBackend())
        : session({serialLine, lastLevel, console, board, *this}, std::move(backend))
    {
        QObject::connect(&session, &MonitoringSession::told,
                         [this](const QString &message, MonitoringSession::Topic topic) {
                             told.append({message, topic});
                         });
        QObject::connect(&session, &MonitoringSession::alarmChanged,
                         [this](const AlarmEvent &event) { alarms.append(event); });
    }
    void showParseError(const ParseError &) override { ++parseErrors; }

    int toldOf(MonitoringSession::Topic topic) const
    {
        return int(std::count_if(told.begin(), told.end(),
                                 [topic](const Told &t) { return t.topic == topic; }));
    }
    std::optional<double> temp1() const
    {
        const auto held = session.history().series(Temp1).valueAt(session.history().lastTime());
        return held ? std::optional<double>(held->value) : std::nullopt;
    }
};

// `stream` in pieces, one ending after each byte `endsPiece` picks (and one
// at the end).
inline QList<QByteArray> cut(const QByteArray &stream,
                             const std::function<bool(qsizetype)> &endsPiece)
{
    QList<QByteArray> pieces{QByteArray()};
    for (qsizetype at = 0; at < stream.size(); ++at) {
        pieces.back() += stream[at];
        if (endsPiece(at) && at + 1 < stream.size())
            pieces.append(QByteArray());
    }
    return pieces;
}

} // namespace sessiontest

#pragma once

#include "AppendOnlyFile.h"
#include "ReadingListener.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>

// A CSV file of the values the board's fields take, one row each:
// time,field,value. The time is the delivery's, as the line log stamps it;
// the field is the board field's name; a reading is written as the board
// shows it but always with a point, a mark as ON or OFF, the device's text
// as UTF-8, quoted where CSV needs it and kept from reading as a formula.
//
// Rows are built on the calling thread and handed to a writer of the log's
// own at endWrites, so floods of readings never wait for the disk. The file
// is only appended to; a new (empty) one gets the header first. A failure
// to write is told once, through the handler (called on the writer thread),
// and logging stops; so are a cut last row ended before the first row and a
// pause while the disk is nearly full (see FreeSpaceGuard).
class ReadingLog : public ReadingListener
{
public:
    using FailureHandler = std::function<void(const QString &message)>;

    // Throws Exception with the message the user is shown when the file
    // cannot be opened for appending.
    ReadingLog(const QString &path, FailureHandler onFailure);
    ~ReadingLog() override; // writes out what is buffered

    void beginWrites(qint64 msecsSinceEpoch) override;
    void readingWritten(boardfields::FieldId field, double value) override;
    void markWritten(boardfields::FieldId field, bool on) override;
    void textWritten(boardfields::FieldId field, QStringView text) override;
    void endWrites() override; // hands the rows over; harmless when called again

    // Hands over and waits until everything so far is written (or failed).
    void flush();

    // Rows are dropped while the disk holding the file has less room than this.
    void setFreeSpaceGuard(const FreeSpaceGuard &guard);

    QString path() const { return m_file.path(); }

    // A reading as the log writes it: conversion::formatReading with a point.
    static QByteArray readingText(double value);

private:
    char *startRow(boardfields::FieldId field, qsizetype valueAtMost);
    void endRow(char *end);

    AppendOnlyFile m_file;
    std::array<QByteArray, boardfields::Count> m_names; // each with its comma
    qint64 m_stampTime = 0;
    QByteArray m_stamp; // m_stampTime's stamp with its comma
    QByteArray m_local; // this delivery's rows, on the calling thread only
};

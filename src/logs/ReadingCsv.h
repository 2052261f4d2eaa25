#pragma once

#include "BoardFields.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>
#include <QtGlobal>

#include <array>

// The rows of the reading CSV (time,field,value), appended to a buffer: the
// time as the line log stamps it; the field as the board names it; a reading
// as the board shows it but always with a point, a mark as ON or OFF, text
// as UTF-8, quoted where CSV needs it and kept from reading as a formula.
// The reading log and the trends' export both write through this, so the
// two files read alike.
class ReadingCsv
{
public:
    static constexpr QByteArrayView Header = "time,field,value\n";

    ReadingCsv();

    // The time of the rows that follow.
    void setTime(qint64 msecsSinceEpoch);

    void reading(boardfields::FieldId field, double value);
    void mark(boardfields::FieldId field, bool on);
    void text(boardfields::FieldId field, QStringView text);
    // A row of something that happened, such as an alarm: plain ASCII
    // without commas, quotes or line ends (the program's own words).
    void event(QByteArrayView field, QByteArrayView value);

    QByteArray &rows() { return m_rows; }
    void clear() { m_rows.resize(0); } // keeps the room

    // A reading as it is written: conversion::formatReading with a point.
    static QByteArray readingText(double value);

private:
    char *startRow(boardfields::FieldId field, qsizetype valueAtMost);
    void endRow(char *end);

    std::array<QByteArray, boardfields::Count> m_names; // each with its comma
    qint64 m_stampTime = -1;
    QByteArray m_stamp; // m_stampTime's stamp with its comma
    QByteArray m_rows;
};

#pragma once

#include "BoardFields.h"
#include "SamplePack.h"

#include <cmath>

// What a chart needs of a stored part without its samples: the range of its
// numbers, its last number and whether its last sample is an end, and how
// long its values were held (and of that in the field's band) up to its last
// sample, whose hold goes on into the next part.
struct PartSummary {
    double low = NAN;
    double high = NAN;
    double lastNumber = NAN;
    bool lastIsEnd = false;
    qint64 heldMs = 0;
    qint64 inBandMs = 0;

    bool hasNumber() const { return !std::isnan(low); }
};

// Sums a part up sample by sample, oldest first.
class PartSummer
{
public:
    explicit PartSummer(boardfields::FieldId field) : m_band(boardfields::info(field).band) {}

    void add(const SamplePack::Entry &entry)
    {
        if (m_any && !m_summary.lastIsEnd) {
            const qint64 held = entry.time - m_lastTime;
            m_summary.heldMs += held;
            if (m_band && m_lastKind == SamplePack::Kind::Number &&
                m_band->contains(m_summary.lastNumber))
                m_summary.inBandMs += held;
        }
        m_any = true;
        m_lastTime = entry.time;
        m_lastKind = entry.kind;
        m_summary.lastIsEnd = entry.kind == SamplePack::Kind::End;
        if (entry.kind == SamplePack::Kind::Number && !std::isnan(entry.value)) {
            const bool first = !m_summary.hasNumber();
            m_summary.low = first ? entry.value : std::min(m_summary.low, entry.value);
            m_summary.high = first ? entry.value : std::max(m_summary.high, entry.value);
        }
        if (entry.kind == SamplePack::Kind::Number)
            m_summary.lastNumber = entry.value;
    }
    const PartSummary &summary() const { return m_summary; }

private:
    const boardfields::Band *m_band;
    PartSummary m_summary;
    qint64 m_lastTime = 0;
    SamplePack::Kind m_lastKind = SamplePack::Kind::End;
    bool m_any = false;
};

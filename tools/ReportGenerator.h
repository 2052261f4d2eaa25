#pragma once

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// Report lines as the device writes them: main board and environment
// readings, then per level a climate line with its fan mark and the heater's
// state, temperature and last run, then the all-levels marks. A healthy
// cabinet by default: each level's temperature and humidity drift slowly
// inside their comfort bands, kept there by its fan and heater, so the
// default alarm rules stay quiet. Drift::Wide takes them across and out of
// the bands, so every colour and the band alarms show up.
class ReportGenerator
{
public:
    static constexpr size_t CycleLength = 2 + 5 * 4 + 2;

    enum class Drift { Healthy, Wide };

    explicit ReportGenerator(unsigned seed = 1, int badPercent = 0, Drift drift = Drift::Healthy)
        : m_random(seed), m_badPercent(badPercent), m_drift(drift)
    {
    }

    // The lines of the next report cycle, each ending in CR LF.
    std::vector<std::string> nextCycle()
    {
        std::vector<std::string> lines;
        const double t = m_cycle++ * 0.05;
        lines.push_back(format("Get_Main_NTC_temp:%3d", wave(t, 0.0, 380, 90)));
        lines.push_back(
            format("Evm_temp:%3d Humidity: %3d", wave(t, 1.0, 240, 60), wave(t, 2.0, 600, 200)));
        bool anyFan = false;
        for (int level = 1; level <= 5; ++level) {
            const bool wide = m_drift == Drift::Wide;
            // Healthy: 23.5 to 28.5 degrees and 54 to 70 percent, inside 22-30 and 50-75.
            // Wide: 18 to 34 degrees and 39 to 85 percent.
            const int temperature = wave(t, level * 0.9, 260, wide ? 80 : 25);
            const int humidity = wave(t, level * 1.7, 620, wide ? 230 : 80);
            const bool fan = wide ? temperature >= 300 || humidity >= 750
                                  : temperature >= 275 || humidity >= 690;
            const bool heater = temperature < (wide ? 220 : 245);
            anyFan = anyFan || fan;
            lines.push_back(format("LEVEL%d: temp:%3d humi: %3d %s", level, temperature, humidity,
                                   fan ? "Fan on" : "Fan off"));
            lines.push_back(std::string("        ") + (heater ? "Back_Heat_On" : "Back_Heat_Off"));
            lines.push_back(
                format("        Get_Back_NTC_temp:%3d", wave(t, level * 0.4, 320, 130)));
            if (heater)
                m_lastRun[level] = m_cycle;
            const long ago = (m_cycle - m_lastRun[level]) * 5;
            lines.push_back(format("        Back_Heat_Time:%02ld:%02ld:%02ld", ago / 3600 % 100,
                                   ago / 60 % 60, ago % 60));
        }
        lines.push_back(anyFan ? " All Fan on" : " All Fan off");
        lines.push_back((m_cycle / 40) % 4 == 3 ? " Harvest begain" : " Harvest stop");
        for (std::string &line : lines) {
            if (m_badPercent > 0 && int(m_random() % 100) < m_badPercent)
                corrupt(line);
            line += "\r\n";
        }
        return lines;
    }

private:
    template <typename... Args> static std::string format(const char *pattern, Args... args)
    {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, pattern, args...);
        return buffer;
    }

    static int wave(double t, double phase, int centre, int swing)
    {
        return centre + int(std::lround(swing * std::sin(t + phase)));
    }

    // A malformed line: a bad digit, a cut line, or stray bytes (any but CR and LF).
    void corrupt(std::string &line)
    {
        switch (m_random() % 3) {
        case 0:
            for (char &c : line) {
                if (c >= '0' && c <= '9') {
                    c = 'x';
                    break;
                }
            }
            break;
        case 1:
            line.resize(line.size() / 2);
            break;
        default:
            for (int i = 0; i < 4; ++i) {
                char c;
                do {
                    c = char(m_random() % 256);
                } while (c == '\r' || c == '\n');
                line.insert(line.begin() + long(m_random() % (line.size() + 1)), c);
            }
        }
    }

    std::mt19937 m_random;
    int m_badPercent;
    Drift m_drift;
    long m_cycle = 0;
    long m_lastRun[6] = {};
};

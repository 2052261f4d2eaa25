#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

// A device at its worst, to find what grows in a monitor left running: the
// report's lines in their usual order, but every board field changes on
// every report (readings jump, marks flip, the heater's last run is a text
// never seen before, now and then long or full of stray bytes), and between
// them lines no parser can read: noise with control codes (NUL, ESC, BEL,
// C1), bytes 128-255, lines of tens of KB and, now and then, a run of more
// than 64 KiB without a carriage return. The same seed gives the same bytes.
class HostileGenerator
{
public:
    explicit HostileGenerator(unsigned seed) : m_random(seed) {}

    // The lines of the next report cycle and the noise around it, each
    // ending in CR LF (a line may hold line feeds: the monitor drops them).
    std::vector<std::string> nextCycle()
    {
        std::vector<std::string> lines;
        ++m_cycle;
        lines.push_back(format("Get_Main_NTC_temp:%3d", fresh(m_main)));
        lines.push_back(format("Evm_temp:%3d Humidity: %3d", fresh(m_evm[0]), fresh(m_evm[1])));
        const bool on = m_cycle % 2 == 1; // every mark flips on every report
        for (int level = 1; level <= 5; ++level) {
            Level &l = m_levels[level - 1];
            lines.push_back(format("LEVEL%d: temp:%3d humi: %3d %s", level, fresh(l.temperature),
                                   fresh(l.humidity), on ? "Fan on" : "Fan off"));
            lines.push_back(std::string("        ") + (on ? "Back_Heat_On" : "Back_Heat_Off"));
            lines.push_back(format("        Get_Back_NTC_temp:%3d", fresh(l.heaterTemperature)));
            lines.push_back("        Back_Heat_Time:" + lastRun(level));
            if (chance(3))
                lines.push_back(noise(1, 200));
        }
        lines.push_back(on ? " All Fan on" : " All Fan off");
        lines.push_back(on ? " Harvest begain" : " Harvest stop");

        // A tenth of the report's lines spoilt: control codes or high bytes in them.
        for (std::string &line : lines)
            if (chance(10))
                spoil(line);
        lines.push_back(unreadable());
        lines.push_back(noise(1, 400));
        if (chance(20))
            lines.push_back(noise(1'000, 40'000));
        if (below(50) == 0) // past the monitor's longest line: it is cut, never held whole
            lines.push_back(noise(64 * 1024 + 1, 160 * 1024));
        for (std::string &line : lines)
            line += "\r\n";
        return lines;
    }

private:
    struct Level {
        int temperature = 250;
        int humidity = 600;
        int heaterTemperature = 300;
    };

    template <typename... Args> static std::string format(const char *pattern, Args... args)
    {
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, pattern, args...);
        return buffer;
    }

    bool chance(unsigned percent) { return m_random() % 100 < percent; }
    unsigned below(unsigned n) { return unsigned(m_random() % n); }

    // A reading of three digits that differs from the one before.
    int fresh(int &value)
    {
        value = (value + 1 + int(below(998))) % 999;
        return value;
    }

    // Any byte but a carriage return: the line ends only where it is meant to.
    char anyByte()
    {
        char c;
        do {
            c = char(below(256));
        } while (c == '\r');
        return c;
    }

    std::string noise(unsigned shortest, unsigned longest)
    {
        std::string line(shortest + below(longest - shortest + 1), '\0');
        for (char &c : line)
            c = anyByte();
        return line;
    }

    // Codes a terminal or a display would act on, and bytes 128-255.
    std::string controlCodes()
    {
        using namespace std::string_literals;
        static const std::string codes[] = {
            "\0"s,       "\x1b[2J"s, "\x1b]0;title\x07"s, "\x07"s,         "\x1b[31m"s,
            "\x9b" "1;31m"s, "\x85"s,    "\x8d\x8e\x8f"s,     "\xad"s,         "\xc3\xa9"s,
            "\xff\xfe"s,  "\x7f"s,    "\t"s,               "\x1b"s,         "\0\0\0"s};
        return codes[below(sizeof codes / sizeof *codes)];
    }

    void spoil(std::string &line)
    {
        for (unsigned i = 1 + below(4); i > 0; --i) {
            const std::string code = below(2) ? controlCodes() : std::string(1, char(128 + below(128)));
            line.insert(below(unsigned(line.size()) + 1), code);
        }
    }

    // The heater's last run as a time never sent before, now and then with
    // stray bytes after it or thousands of characters long.
    std::string lastRun(int level)
    {
        const long ago = m_cycle * 5 + level;
        std::string text = format("%02ld:%02ld:%02ld", ago / 3600, ago / 60 % 60, ago % 60);
        if (chance(30))
            text += controlCodes() + noise(1, 60);
        if (chance(2))
            text += noise(1'000, 20'000);
        return text;
    }

    // Lines that start like a report's but hold what no field can take.
    std::string unreadable()
    {
        switch (below(6)) {
        case 0:
            return "Evm_temp:x9# Humidity: ?!" + noise(0, 8);
        case 1:
            return "Get_Main_NTC_temp:" + controlCodes() + noise(0, 8);
        case 2:
            return format("LEVEL%d: temp:abc humi: -- Fan on", 1 + int(below(5)));
        case 3:
            return "        Get_Back_NTC_temp:" + noise(3, 3);
        case 4:
            return format("LEVEL%u: temp:%3u humi: %3u Fan on", 6 + below(4), below(999),
                          below(999));
        default:
            return "Evm_temp:" + noise(3, 3) + " Humidity: " + noise(3, 3);
        }
    }

    std::mt19937 m_random;
    long m_cycle = 0;
    int m_main = 380;
    int m_evm[2] = {240, 600};
    Level m_levels[5];
};

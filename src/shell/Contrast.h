#pragma once

#include <QColor>
#include <QRgb>

#include <cmath>

// How readable text of one colour is on a ground of another, as the web's
// accessibility rules measure it: 1 (the same) to 21 (black and white).
// Normal text wants at least 4.5.
namespace contrast
{

inline double luminance(QRgb colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) +
           0.0722 * linear(qBlue(colour));
}

inline double ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double Readable = 4.5;

// `text` moved toward `ground` by up to `share`, as far as it stays
// readable: old values look older, never unreadable.
inline QRgb dimmed(QRgb text, QRgb ground, double share)
{
    const auto mix = [&](double s) {
        const auto channel = [&](int t, int g) { return int(std::lround(t + (g - t) * s)); };
        return qRgb(channel(qRed(text), qRed(ground)), channel(qGreen(text), qGreen(ground)),
                    channel(qBlue(text), qBlue(ground)));
    };
    for (double s = share; s > 0; s -= 0.02) {
        if (ratio(mix(s), ground) >= Readable)
            return mix(s);
    }
    return text;
}

} // namespace contrast

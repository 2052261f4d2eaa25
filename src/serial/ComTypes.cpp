#include "ComTypes.h"

#include <QMetaEnum>

namespace Com
{
namespace
{
constexpr int PrefixLength = 2; // "br"

QMetaEnum rateNames()
{
    return QMetaEnum::fromType<TBaudRate>();
}
} // namespace

QList<TBaudRate> baudRates()
{
    const QMetaEnum names = rateNames();
    QList<TBaudRate> rates;
    for (int i = 0; i < names.keyCount(); ++i)
        rates.append(TBaudRate(names.value(i)));
    return rates;
}

QString baudRateCaption(TBaudRate rate)
{
    return QString::fromLatin1(rateNames().valueToKey(rate) + PrefixLength);
}

int baudRateValue(TBaudRate rate)
{
    // Read once: the port's settings ask for it at every opening.
    static const QList<int> values = [] {
        QList<int> bitsPerSecond;
        for (TBaudRate each : baudRates())
            bitsPerSecond.append(baudRateCaption(each).toInt()); // "Custom" reads as 0
        return bitsPerSecond;
    }();
    return values.value(rate); // the rates count up from 0 in listed order
}
} // namespace Com

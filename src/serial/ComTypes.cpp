#include "ComTypes.h"

namespace Com
{
int baudRateValue(TBaudRate rate)
{
    static constexpr int values[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                     14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    return values[rate];
}
} // namespace Com

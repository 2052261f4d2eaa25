// On Linux the window manager decides what comes to the front; there is no
// right a process hands over first.
#include "Foreground.h"

namespace foreground
{
qint64 allowServer(const QLocalSocket &)
{
    return 0;
}
} // namespace foreground

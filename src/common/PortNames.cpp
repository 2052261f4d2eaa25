/*
 * Rewrites a name in plain ASCII, one UTF-16 unit at a time; different names can come out alike,
 * as a/b and a:b do.
 */
#include "PortNames.h"

namespace portnames
{
QString plainName(QString name)
{
    for (QChar &c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
        if (!plain)
            c = u'_';
    }
    // The loop keeps dots, so ".." gets here unchanged and becomes "_.."; an empty name becomes
    // "_".
    if (name.isEmpty() || name.startsWith(u'.'))
        name.prepend(u'_'); // never a hidden file, never ".."
    return name;
}
} // namespace portnames

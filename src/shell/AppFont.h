#pragma once

class QApplication;

// Tahoma at 11 pixels (8 points), the window's designed font. Debian ships a
// metric-compatible Tahoma with Wine's fonts, drawn from its own bitmaps at
// this size; without it the nearest sans serif stands in.
void installApplicationFont(QApplication &app);

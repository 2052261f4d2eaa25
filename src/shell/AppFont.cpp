#include "AppFont.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

void installApplicationFont(QApplication &app)
{
    bool tahoma = false;
    for (const char *file :
         {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
        if (QFile::exists(QString::fromLatin1(file)))
            tahoma = QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0 || tahoma;
    }
    QFont font;
    font.setFamilies(
        {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    // Wine's Tahoma Bold has the regular strokes in its outlines (only its
    // advances are wider); its bold look lives in the bitmaps drawn for 9 to
    // 16 pixels, as do the regular face's Windows-like small sizes. FreeType
    // uses those bitmaps only for text that is neither smoothed nor scaled
    // away from the bitmap's size, so on an unscaled screen the bitmaps are
    // asked for: smoothed, every bold caption would show the regular strokes.
    if (tahoma && app.devicePixelRatio() == 1.0) {
        font.setStyleStrategy(QFont::NoAntialias);
        font.setHintingPreference(QFont::PreferFullHinting);
    }
    app.setFont(font);
}

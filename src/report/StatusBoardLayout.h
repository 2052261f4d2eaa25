#pragma once

#include <Qt>
#include <span>

// The designed layout of the status board at 96 dpi, relative to its page.
// Kept free of widgets so the same list names the fields of an in-memory board.
struct BoardLabelPlace {
    const char16_t *name;
    int x;
    int y;
    int width; // ignored when autoSize
    Qt::Alignment alignment;
    bool bold;
    bool autoSize;   // takes the width of its text
    bool valueField; // written by the parser
    const char16_t *caption;
};

namespace boardlayout
{
constexpr int LabelHeight = 13;
constexpr int PageWidth = 432;
constexpr int PageHeight = 343;
constexpr int LevelCount = 5;

// Every label of the page in creation order (later ones are drawn on top).
std::span<const BoardLabelPlace> labels();
} // namespace boardlayout

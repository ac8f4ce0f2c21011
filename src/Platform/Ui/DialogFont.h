#pragma once

// The fonts of the dialogs and the dialog units they give: the dialog font that the
// language file names (its face and size as "face/size"), the fixed-pitch font of
// listings, and the conversion between dialog units and pixels.

#include <string>

class QFont;

// The dialog font: face and point size.
struct DialogFontSetting {
    std::string face = "MS Sans Serif";
    int pointSize = 8;
};

// "face/size": the face up to the first slash (the whole text without one), the
// decimal size after it; 8 points without a slash or without a readable size.
DialogFontSetting ParseDialogFontSetting(const std::string& text);
// Translate("MS Sans Serif/8") parsed.
DialogFontSetting CurrentDialogFontSetting();
// A font of that face and size; a face that the system lacks falls back through Qt's font
// matching, "MS Sans Serif" to a sans-serif face.
QFont MakeDialogFont(const DialogFontSetting& wanted);

// The system's fixed-pitch font at pointSize (0: its own size). Where the font the system
// names does not come out fixed-pitch (some monospace faces do not say so), the first
// face that does.
QFont FixedPitchFont(int pointSize);

// Dialog units of a font: the average width of the 52 Latin letters (rounded) and the
// font height, in pixels. x dialog units = x * avgWidth / 4, y units = y * height / 8,
// rounded to the nearest pixel as the system's own conversion does.
struct DialogUnitBase {
    int avgWidth = 6;
    int height = 13;
    int XToPixels(int x) const { return MulDivRound(x, avgWidth, 4); }
    int YToPixels(int y) const { return MulDivRound(y, height, 8); }
    int XFromPixels(int px) const { return avgWidth > 0 ? MulDivRound(px, 4, avgWidth) : 0; }
    int YFromPixels(int py) const { return height > 0 ? MulDivRound(py, 8, height) : 0; }

    static int MulDivRound(int value, int numerator, int denominator)
    {
        const long long product = static_cast<long long>(value) * numerator;
        const long long half = denominator / 2;
        return static_cast<int>(product >= 0 ? (product + half) / denominator
                                             : (product - half) / denominator);
    }
};
DialogUnitBase DialogUnitsOf(const QFont& font);

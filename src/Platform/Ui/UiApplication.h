#pragma once

// The application object of the dialog layer, the dialog font and the modal start of
// every dialog.

#include <string>

class Dialog;
class QFont;

// Creates the QApplication once per process (later calls return at once). Without
// arguments the program name "toviktool" is used. Tests run it under
// QT_QPA_PLATFORM=offscreen, which ctest sets.
void EnsureUiApplication(int argc = 0, char** argv = nullptr);
// For the dialog program's start: as EnsureUiApplication, but a process that cannot
// show windows says why in one line on standard error, prefixed with program, and ends
// with exit status 2: no X or Wayland display named and no Qt platform chosen
// (QT_QPA_PLATFORM), or a display or platform that Qt cannot open.
void StartUiApplicationOrExit(int argc, char** argv, const char* program);
// Why this process has no display to show windows on, or empty when it has one.
std::string MissingDisplayReason();
// The event loop of the application outside modal dialogs (rarely needed: the program
// runs its dialogs modally).
int RunUiApplication();

// The dialog font: face and point size.
struct DialogFontSpec {
    std::string face = "MS Sans Serif";
    int pointSize = 8;
};

// "face/size": the face up to the first slash (the whole text without one), the
// decimal size after it; 8 points without a slash or without a readable size.
DialogFontSpec ParseDialogFontSpec(const std::string& text);
// Translate("MS Sans Serif/8") parsed.
DialogFontSpec CurrentDialogFontSpec();
// A font of that face and size; a face that the system lacks falls back through Qt's font
// matching, "MS Sans Serif" to a sans-serif face.
QFont MakeDialogFont(const DialogFontSpec& wanted);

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

// Runs the dialog modally from the template templateId with the dialog font of the
// language file and returns its result (-1 when the template is unknown). Each dialog
// translates its own texts in OnInitDialog (Dialog::TranslateWindow).
int ShowModalTranslated(Dialog& dialog, int templateId);
// TranslateWindow as a free function.
void TranslateWindow(Dialog& dialog);

// Writes the dialog's window as a PNG file; a window with a title bar gets a drawn
// caption bar with its title above it (the grab itself has no frame). A relative path or bare name goes into
// $TOVIK_BINARY_DIR/screenshots/ (the current directory when unset); folders are made.
// Returns the path written, or empty on failure.
std::string SaveScreenshot(Dialog& dialog, const std::string& path);

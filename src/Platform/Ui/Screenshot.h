#pragma once

// Pictures of dialogs as the user sees them, for tests and for anyone who looks at the
// build tree.

#include <string>

class Dialog;

// Writes the dialog's window as a PNG file; a window with a title bar gets a drawn
// caption bar with its title above it (the grab itself has no frame). A relative path
// or bare name goes into $TOVIK_BINARY_DIR/screenshots/ (the current directory when
// unset); folders are made. Returns the path written, or empty on failure.
std::string SaveScreenshot(Dialog& dialog, const std::string& path);

#pragma once

// The application object of the dialog layer: made once per process, by the dialog
// program's start or by the first dialog that is created.

#include <string>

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

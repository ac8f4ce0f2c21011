#pragma once

#include "Shell/ServiceToolApp.h"

// The start-up's questions answered with the program's dialogs: the Password dialog,
// the Config dialog, the main dialog and a message box for a start-up problem.
class CDialogStartUpUi : public StartUpUi {
public:
    std::optional<std::string> AskPassword() override;
    bool RunConfigDialog(CScanner& scanner) override;
    void RunMainDialog(CServiceToolApp& app) override;
    void ShowStartUpError(const std::string& text) override;
};

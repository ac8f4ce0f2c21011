#pragma once

#include "Platform/Ui/Dialog.h"

#include <string>

// The About box (template 100): icon, "Service Tool for KV-30/70" with the program's
// version, OK.
class CAboutDialog : public Dialog {
public:
    explicit CAboutDialog(Dialog* parent = nullptr);

    // The program's version (the project version of the build).
    static std::string FileVersionString();

protected:
    bool OnInitDialog() override;
};

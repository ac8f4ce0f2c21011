#pragma once

#include "Platform/Ui/Dialog.h"

class CScanner;

// The Config dialog of the start-up (template 103): "No Devices Found." with the
// button "&Rescan", which lets the scanner object's transport look for devices again
// and ends the dialog with OK. A command error while rescanning keeps it open.
class CConfigDialog : public Dialog {
public:
    explicit CConfigDialog(CScanner& scanner, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    CScanner& m_scanner;
};

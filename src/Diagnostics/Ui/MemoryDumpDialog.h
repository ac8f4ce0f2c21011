#pragma once

#include "Base/Profile.h"
#include "Platform/Ui/Dialog.h"

class CScanner;

// The Memory Dump dialog (template 143): "Dump Memory Size" bytes at the typed address,
// read with one memory read and shown as a hexadecimal listing of 16 bytes a line. An
// address that is not hexadecimal empties the listing; a command error leaves it as it
// was. "&Save" opens the Restore dialog. The size and the last address listed are kept
// in the settings (section "DumpDialog").
class CMemoryDumpDialog : public Dialog {
public:
    static constexpr const char* kSection = "DumpDialog";

    CMemoryDumpDialog(CScanner& scanner, Dialog* parent = nullptr);
    ~CMemoryDumpDialog() override;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnDestroy() override;

private:
    void Load();

    CScanner& m_scanner;
    ProfileInt m_size;
    ProfileString m_startAddress;
};

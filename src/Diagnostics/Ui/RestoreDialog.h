#pragma once

#include "Base/Profile.h"
#include "Platform/Ui/Dialog.h"

#include <cstdint>
#include <string>

class CScanner;

// The save dialog of the memory dump (template 157, "Restore"; not translated): copies
// the memory from the start address up to the end address into a file of raw bytes,
// proposed as "%08X_%08X.dat" in the folder used last. Addresses follow the memory
// dump's rules; a bad one stops "&Save" with a message before the file dialog. When
// the copy stops early (a failed read or write, a file that cannot be made) the user
// is told what the file holds; the range and folder are kept all the same.
class CRestoreDialog : public Dialog {
public:
    CRestoreDialog(CScanner& scanner, Dialog* parent = nullptr);

    // "%08X_%08X.dat"
    static std::string FileName(uint32_t start, uint32_t end);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    void Save();
    // Copies the range into the file; a message tells what went wrong.
    void CopyToFile(uint32_t start, uint32_t end, const std::string& path);

    CScanner& m_scanner;
    ProfileString m_startAddress;
    ProfileString m_endAddress;
    ProfileString m_initialDir;
};

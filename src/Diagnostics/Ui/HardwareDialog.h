#pragma once

#include "Base/Profile.h"
#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

#include <array>

class CScanner;

// The Hardware dialog (template 145): reads and writes one byte, four 16-bit and four
// 32-bit values at hexadecimal addresses, most significant byte first. Bad hexadecimal
// shows "Invalid param" and sends nothing; a command error shows its text. "OK" keeps
// the address texts in the settings, "&Close" forgets them; "&Memory..." opens the
// Memory Dump dialog.
class CHardwareDialog : public Dialog {
public:
    struct Row {
        int addressEdit; // R, W and the value edit follow with the next three ids
        int bytes;       // 1, 2 or 4
        const char* key;
    };
    static const Row kRows[9];

    // Each write is a station record ("poke").
    CHardwareDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    void ReadRow(const Row& row);
    void WriteRow(const Row& row);
    void SaveAddresses();
    void OpenMemoryDump();

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    std::array<ProfileString, 9> m_addresses;
};

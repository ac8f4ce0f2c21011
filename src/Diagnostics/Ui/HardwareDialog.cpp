#include "Diagnostics/Ui/HardwareDialog.h"

#include "Calibration/Scanner.h"
#include "Diagnostics/HexInput.h"
#include "Diagnostics/Ui/MemoryDumpDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace {
constexpr int kReadOffset = 1;
constexpr int kWriteOffset = 2;
constexpr int kValueOffset = 3;
} // namespace

const CHardwareDialog::Row CHardwareDialog::kRows[9] = {
    {IDC_HW_BYTE_ADDRESS, 1, "Address BYTE(0)"},    {IDC_HW_WORD1_ADDRESS, 2, "Address WORD(1)"},
    {IDC_HW_WORD2_ADDRESS, 2, "Address WORD(2)"},   {IDC_HW_WORD3_ADDRESS, 2, "Address WORD(3)"},
    {IDC_HW_WORD4_ADDRESS, 2, "Address WORD(4)"},   {IDC_HW_DWORD1_ADDRESS, 4, "Address DWORD(1)"},
    {IDC_HW_DWORD2_ADDRESS, 4, "Address DWORD(2)"}, {IDC_HW_DWORD3_ADDRESS, 4, "Address DWORD(3)"},
    {IDC_HW_DWORD4_ADDRESS, 4, "Address DWORD(4)"},
};

CHardwareDialog::CHardwareDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent)
    : Dialog(kHardwareTemplate, parent), m_scanner(scanner), m_recorder(recorder)
{
}

bool CHardwareDialog::OnInitDialog()
{
    // The settings live under the dialog's own title, as it is before translation.
    const std::string section = GetWindowText();
    TranslateWindow();
    for (size_t i = 0; i < std::size(kRows); ++i)
        SetItemText(kRows[i].addressEdit, ReadProfileString(m_addresses[i], section, kRows[i].key, ""));
    return true;
}

bool CHardwareDialog::OnCommand(int id, int code)
{
    if (id == IDOK) {
        SaveAddresses();
        EndDialog(IDOK);
        return true;
    }
    if (id == IDC_HW_MEMORY) {
        OpenMemoryDump();
        return true;
    }
    for (const Row& row : kRows) {
        if (id == row.addressEdit + kReadOffset) {
            ReadRow(row);
            return true;
        }
        if (id == row.addressEdit + kWriteOffset) {
            WriteRow(row);
            return true;
        }
    }
    return Dialog::OnCommand(id, code);
}

void CHardwareDialog::ReadRow(const Row& row)
{
    const std::optional<uint32_t> address = ParseRegisterHex(GetItemText(row.addressEdit));
    if (!address) {
        MessageBox("Invalid param");
        return;
    }
    try {
        uint32_t value = 0;
        if (row.bytes == 1)
            value = m_scanner.ReadMemoryByte(*address);
        else if (row.bytes == 2)
            value = m_scanner.ReadMemoryWord(*address);
        else
            value = m_scanner.ReadMemoryLong(*address);
        SetItemText(row.addressEdit + kValueOffset, HexDigits(value, row.bytes * 2));
    } catch (const CCmdError& error) {
        MessageBox(error.ErrorText());
    }
}

void CHardwareDialog::WriteRow(const Row& row)
{
    const std::optional<uint32_t> address = ParseRegisterHex(GetItemText(row.addressEdit));
    const std::optional<uint32_t> value = ParseRegisterHex(GetItemText(row.addressEdit + kValueOffset));
    if (!address || !value) {
        MessageBox("Invalid param");
        return;
    }
    const std::string addressText = "0x" + HexDigits(*address, 8);
    // The value as the scanner gets it: the low bytes of what was typed.
    const uint32_t sent = row.bytes == 1 ? uint8_t(*value) : row.bytes == 2 ? uint16_t(*value) : *value;
    const std::string valueText = "0x" + HexDigits(sent, row.bytes * 2);
    records::OperationReport report = records::OperationReport::Begin(
        "poke", {addressText, valueText, "--size", std::to_string(row.bytes)});
    try {
        if (row.bytes == 1)
            m_scanner.WriteMemoryByte(*address, uint8_t(*value));
        else if (row.bytes == 2)
            m_scanner.WriteMemoryWord(*address, uint16_t(*value));
        else
            m_scanner.WriteMemoryLong(*address, *value);
        const nlohmann::json values = {{"address", addressText}, {"size", row.bytes}, {"value", valueText}};
        m_recorder.Record(report.End(records::Outcome::Passed, {}, values.dump()));
    } catch (const CCmdError& error) {
        m_recorder.Record(report.End(records::Outcome::Failed, error.ErrorText()));
        MessageBox(error.ErrorText());
    }
}

void CHardwareDialog::SaveAddresses()
{
    for (size_t i = 0; i < std::size(kRows); ++i) {
        m_addresses[i].m_value = GetItemText(kRows[i].addressEdit);
        WriteBackString(m_addresses[i]);
    }
}

void CHardwareDialog::OpenMemoryDump()
{
    CMemoryDumpDialog dialog(m_scanner, this);
    ShowModalTranslated(dialog, IDD_MEMORY_DUMP);
}

#include "Diagnostics/Ui/RestoreDialog.h"

#include "Base/Language.h"
#include "Base/SafeFile.h"
#include "Diagnostics/HexInput.h"
#include "Diagnostics/MemoryRangeCopy.h"
#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

CRestoreDialog::CRestoreDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kRestoreTemplate, parent), m_scanner(scanner)
{
}

std::string CRestoreDialog::FileName(uint32_t start, uint32_t end)
{
    return HexDigits(start, 8) + "_" + HexDigits(end, 8) + ".dat";
}

bool CRestoreDialog::OnInitDialog()
{
    const std::string section = GetWindowText();
    SetItemText(IDC_RESTORE_START, ReadProfileString(m_startAddress, section, "StartAddress", ""));
    SetItemText(IDC_RESTORE_END, ReadProfileString(m_endAddress, section, "EndAddress", ""));
    ReadProfileString(m_initialDir, section, "InitalDir", "");
    return true;
}

bool CRestoreDialog::OnCommand(int id, int code)
{
    if (id == IDC_RESTORE_SAVE) {
        Save();
        return true;
    }
    return Dialog::OnCommand(id, code);
}

void CRestoreDialog::Save()
{
    std::optional<uint32_t> start = ParseMemoryAddress(GetItemText(IDC_RESTORE_START));
    std::optional<uint32_t> end = ParseMemoryAddress(GetItemText(IDC_RESTORE_END));
    if (!start || !end) {
        MessageBox(Translate(!start ? "The start address is not a hexadecimal number."
                                    : "The end address is not a hexadecimal number."),
                   {}, MB_ICONWARNING);
        SetFocusItem(!start ? IDC_RESTORE_START : IDC_RESTORE_END);
        return;
    }
    if (*end < *start)
        std::swap(start, end);
    const std::string path = GetSaveFileName(this, Translate("Dat File(*.DAT)|*.Dat|All Files(*.*)|*.*||"),
                                             m_initialDir.m_value + FileName(*start, *end), "DAT");
    if (path.empty())
        return; // cancelled: the dialog stays, the settings are unchanged

    CopyToFile(*start, *end, path);
    const size_t slash = path.find_last_of('/');
    m_initialDir.m_value = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    m_startAddress.m_value = HexDigits(*start, 8);
    m_endAddress.m_value = HexDigits(*end, 8);
    WriteBackString(m_initialDir);
    WriteBackString(m_startAddress);
    WriteBackString(m_endAddress);
    EndDialog(IDOK);
}

void CRestoreDialog::CopyToFile(uint32_t start, uint32_t end, const std::string& path)
{
    const uint64_t total = uint64_t(end) - start;
    if (total == 0) {
        MessageBox(Translate("The range is empty: no file was written."));
        return;
    }
    // The name is replaced without a prompt, maybe in a shared folder: a new file of its
    // own renamed over it, never written through a link or into another user's file.
    FileWriter file;
    if (!file.Open(path, FileWriter::How::Replace, 0666)) {
        MessageBox(Translate("The file cannot be created:") + "\n" + path + "\n" + file.ErrorText(), {},
                   MB_ICONERROR);
        return;
    }
    int writeError = 0;
    MemoryRangeCopyResult result;
    RunInWaitDialog(this, Translate("Wait..."), [&]() -> std::optional<CCmdError> {
        result = MemoryRangeCopy::Run(m_scanner, start, end, [&](const uint8_t* data, size_t length) {
            if (file.Write(data, length))
                return true;
            writeError = file.Error();
            return false;
        });
        return std::nullopt;
    });
    if (!file.Close() && writeError == 0 && !result.sinkFailed) {
        writeError = file.Error();
        result.sinkFailed = true;
    }
    if (!result.error && !result.sinkFailed)
        return;
    char where[160];
    std::snprintf(where, sizeof where, "%llu / %llu", static_cast<unsigned long long>(result.copied),
                  static_cast<unsigned long long>(total));
    std::string text = result.error
                           ? result.error->ErrorText()
                           : Translate("The file could not be written:") + " " + std::strerror(writeError);
    text += "\n\n" + Translate("The copy stopped at address") + " " +
            HexDigits(uint32_t(start + result.copied), 8) + ".\n" + path + ": " + where + " " +
            Translate("bytes");
    MessageBox(text, {}, MB_ICONERROR);
}

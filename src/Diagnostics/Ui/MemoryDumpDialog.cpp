#include "Diagnostics/Ui/MemoryDumpDialog.h"

#include "Calibration/Scanner.h"
#include "Diagnostics/HexInput.h"
#include "Diagnostics/Ui/RestoreDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <algorithm>
#include <optional>

CMemoryDumpDialog::CMemoryDumpDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kMemoryDumpTemplate, parent), m_scanner(scanner)
{
}

CMemoryDumpDialog::~CMemoryDumpDialog()
{
    DestroyWindow();
}

bool CMemoryDumpDialog::OnInitDialog()
{
    ReadProfileInt(m_size, kSection, "Dump Memory Size", 256);
    ReadProfileString(m_startAddress, kSection, "Start Address", "");
    TranslateWindow();
    SetItemText(IDC_DUMP_ADDRESS, m_startAddress.m_value);
    SetItemFixedFont(IDC_DUMP_LISTING, "FixedSys", 14);
    AnchorItem(IDC_DUMP_LISTING, Anchor::kLeft | Anchor::kTop | Anchor::kRight | Anchor::kBottom);
    Load();
    return true;
}

bool CMemoryDumpDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_DUMP_LOAD:
        Load();
        return true;
    case IDC_DUMP_SAVE: {
        CRestoreDialog restore(m_scanner, this);
        ShowModalTranslated(restore, IDD_RESTORE);
        return true;
    }
    case IDC_DUMP_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CMemoryDumpDialog::Load()
{
    const std::string text = GetItemText(IDC_DUMP_ADDRESS);
    const std::optional<uint32_t> address = ParseMemoryAddress(text);
    if (!address) {
        SetItemText(IDC_DUMP_LISTING, "");
        return;
    }
    // A size the memory read cannot carry is refused like a failed read, before any
    // memory is taken for it.
    if (m_size.m_value > CScanner::kMaxTransferLength)
        return;
    ByteBuffer data(std::max(m_size.m_value, 0));
    try {
        if (data.Size() > 0)
            m_scanner.ReadMemory(*address, data);
    } catch (const CCmdError&) {
        return; // the listing keeps what it showed
    }
    SetItemText(IDC_DUMP_LISTING, MemoryListing(data.Data(), size_t(data.Size())));
    m_startAddress.m_value = text;
}

void CMemoryDumpDialog::OnDestroy()
{
    WriteBackInt(m_size);
    WriteBackString(m_startAddress);
}

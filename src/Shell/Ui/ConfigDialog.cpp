#include "Shell/Ui/ConfigDialog.h"

#include "Calibration/Scanner.h"
#include "Resources/ShellTemplates.h"

CConfigDialog::CConfigDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kConfigTemplate, parent), m_scanner(scanner)
{
}

bool CConfigDialog::OnInitDialog()
{
    TranslateWindow();
    return true;
}

bool CConfigDialog::OnCommand(int id, int code)
{
    if (id != IDC_RESCAN)
        return Dialog::OnCommand(id, code);
    try {
        m_scanner.RescanBus();
        EndDialog(IDOK);
    } catch (const CCmdError&) {
        // the user may try again
    }
    return true;
}

#include "Shell/Ui/PasswordDialog.h"

#include "Base/AccessCodes.h"
#include "Resources/ShellTemplates.h"

CPasswordDialog::CPasswordDialog(Dialog* parent) : Dialog(kPasswordTemplate, parent) {}

std::optional<std::string> CPasswordDialog::Ask()
{
    m_text.clear();
    const int result = ShowModalTranslated(*this, IDD_PASSWORD);
    // The typed code leaves the dialog once: the caller compares and wipes it.
    std::string typed = std::move(m_text);
    ForgetCode(m_text);
    if (result != IDOK) {
        ForgetCode(typed);
        return std::nullopt;
    }
    return typed;
}

bool CPasswordDialog::OnInitDialog()
{
    TranslateWindow();
    SetItemText(IDC_PASSWORD, "");
    SetFocusItem(IDC_PASSWORD);
    return false;
}

void CPasswordDialog::OnOK()
{
    m_text = GetItemText(IDC_PASSWORD);
    SetItemText(IDC_PASSWORD, ""); // the edit keeps no copy of the code
    EndDialog(IDOK);
}

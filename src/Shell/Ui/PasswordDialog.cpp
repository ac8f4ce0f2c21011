#include "Shell/Ui/PasswordDialog.h"

#include "Platform/Ui/UiApplication.h"
#include "Resources/ShellTemplates.h"

CPasswordDialog::CPasswordDialog(Dialog* parent) : Dialog(kPasswordTemplate, parent) {}

std::optional<std::string> CPasswordDialog::Ask()
{
    m_text.clear();
    if (ShowModalTranslated(*this, IDD_PASSWORD) != IDOK)
        return std::nullopt;
    return m_text;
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
    EndDialog(IDOK);
}

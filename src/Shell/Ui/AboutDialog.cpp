/*
 * Shows the About box, whose version label is completed on opening by appending the build's
 * version to the label's own text.
 */
#include "Shell/Ui/AboutDialog.h"

#include "Resources/ShellTemplates.h"
#include "Version.h"

CAboutDialog::CAboutDialog(Dialog* parent) : Dialog(kAboutTemplate, parent) {}

std::string CAboutDialog::FileVersionString()
{
    return TOVIK_VERSION_STRING;
}

bool CAboutDialog::OnInitDialog()
{
    SetIcon(IDR_MAINFRAME);
    SetItemText(IDC_ABOUT_VERSION, GetItemText(IDC_ABOUT_VERSION) + " " + FileVersionString());
    TranslateWindow();
    return true;
}

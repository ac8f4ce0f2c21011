#include "Shell/Ui/DialogStartUpUi.h"

#include "Platform/Ui/UiServices.h"
#include "Resources/ShellTemplates.h"
#include "Base/Language.h"
#include "Shell/Ui/ConfigDialog.h"
#include "Shell/Ui/MainDialog.h"
#include "Shell/Ui/PasswordDialog.h"

std::optional<std::string> CDialogStartUpUi::AskPassword()
{
    CPasswordDialog dialog;
    return dialog.Ask();
}

bool CDialogStartUpUi::RunConfigDialog(CScanner& scanner)
{
    CConfigDialog dialog(scanner);
    return ShowModalTranslated(dialog, IDD_CONFIG) == IDOK;
}

void CDialogStartUpUi::RunMainDialog(CServiceToolApp& app)
{
    CMainDialog dialog(app.Scanner(), app.UserLevel());
    ShowModalTranslated(dialog, IDD_MAIN);
}

void CDialogStartUpUi::ShowStartUpError(const std::string& text)
{
    MessageBox(nullptr, Translate(text), kProgramCaption, MB_OK | MB_ICONERROR);
}

#include "Shell/Ui/DialogStartUpUi.h"

#include "Base/Language.h"
#include "Platform/Ui/UiServices.h"
#include "Resources/ShellTemplates.h"
#include "Shell/ScannerRecorder.h"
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
    // A result other than IDOK counts as giving up and ends the start-up's connection loop.
    return ShowModalTranslated(dialog, IDD_CONFIG) == IDOK;
}

void CDialogStartUpUi::RunMainDialog(CServiceToolApp& app)
{
    if (!app.RecordsWarning().empty())
        MessageBox(nullptr, app.RecordsWarning(), kProgramCaption, MB_OK | MB_ICONWARNING);
    CMainDialog dialog(app.Scanner(), app.Recorder(), app.UserLevel());
    // A record that cannot be stored is told at once, over the main dialog.
    app.Recorder().SetWarning([&dialog](const std::string& text) {
        MessageBox(&dialog, text, kProgramCaption, MB_OK | MB_ICONWARNING);
    });
    ShowModalTranslated(dialog, IDD_MAIN);
    app.Recorder().SetWarning(nullptr);
}

void CDialogStartUpUi::ShowStartUpError(const std::string& text)
{
    MessageBox(nullptr, Translate(text), kProgramCaption, MB_OK | MB_ICONERROR);
}

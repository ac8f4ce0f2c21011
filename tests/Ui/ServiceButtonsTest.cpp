/*
 * Clicks the same five service buttons in the main dialog at user levels 2, 4 and 5 and compares
 * the template ids of the dialogs that open, in order. Levels 2 and 4 get three dialogs and level
 * 5 gets five. A button the level lacks is clicked too and must open nothing.
 */
#include "DiagnosticsUiFixture.h"

#include "Resources/DiagnosticTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Shell/Ui/MainDialog.h"

// The main dialog's service buttons open their dialogs at the user levels that have them.
TEST_F(DiagnosticsUiTest, MainDialogOpensTheServiceDialogsByLevel)
{
    ConnectDevice();
    const std::pair<int, int> buttons[] = {{IDC_DCON_CHECK, IDD_DCON_CHECK},
                                           {IDC_CHECK_DEVICE, IDD_CHECK_DEVICE},
                                           {IDC_IMPRINT_REGISTRATION, IDD_IMPRINTER_REGIST},
                                           {IDC_TEST, IDD_TEST},
                                           {IDC_HARDWARE, IDD_HARDWARE}};
    struct Case {
        int level;
        std::vector<int> opened;
    };
    const Case cases[] = {
        {2, {IDD_DCON_CHECK, IDD_CHECK_DEVICE, IDD_IMPRINTER_REGIST}},
        {4, {IDD_DCON_CHECK, IDD_CHECK_DEVICE, IDD_IMPRINTER_REGIST}},
        {5, {IDD_DCON_CHECK, IDD_CHECK_DEVICE, IDD_IMPRINTER_REGIST, IDD_TEST, IDD_HARDWARE}},
    };
    for (const Case& c : cases) {
        std::vector<int> opened;
        CMainDialog main(*m_scanner, m_recorder, c.level);
        RunDialog<CMainDialog>(
            main, IDD_MAIN,
            [&](CMainDialog& dialog) {
                for (const auto& [button, dialogId] : buttons)
                    dialog.SimulateClick(button); // a hidden button does nothing
            },
            [&](Dialog& shown) {
                opened.push_back(shown.TemplateId());
                // Level 4 opens the same dialogs as level 2, so the difference has to be checked
                // inside this one.
                if (shown.TemplateId() == IDD_DCON_CHECK && c.level == 4) {
                    EXPECT_TRUE(shown.IsItemVisible(IDC_PAPER_ADJUST));
                    EXPECT_FALSE(shown.IsItemVisible(IDC_DFD_SETTING));
                }
                // The opened dialog is modal: it has to be ended here before the click that opened
                // it returns and the next button gets its turn.
                shown.EndDialog(IDCANCEL);
            });
        EXPECT_EQ(opened, c.opened) << "level " << c.level;
    }
    EXPECT_TRUE(m_answers.Questions().empty());
}

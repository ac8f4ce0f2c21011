// The AD converter monitor on the virtual scanner.
#include "DiagnosticsUiFixture.h"

#include "Base/SettingsStore.h"
#include "Diagnostics/Ui/AdConverterDialog.h"
#include "Resources/MonitorTemplates.h"

namespace {

// Each Run builds a new dialog on the same scanner, so anything that carries over from one Run to
// the next is kept outside the dialog.
class AdConverterTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
    }
    int Run(const std::function<void(CAdConverterDialog&)>& action)
    {
        CAdConverterDialog dialog(*m_scanner);
        return RunDialog<CAdConverterDialog>(dialog, IDD_AD_CONVERTER, action);
    }
    static std::string Channel(CAdConverterDialog& dialog, int k)
    {
        // Relies on the value labels having consecutive control numbers, channel 0 first.
        return dialog.GetItemText(IDC_AD_FIRST_VALUE + k);
    }
    // Waits for the next reading to be taken.
    static void Tick(CAdConverterDialog& dialog)
    {
        const size_t before = dialog.History().Readings();
        dialog.SendTimer(CAdConverterDialog::kTimerId);
        // A lower bound only, since the history may shrink when the count was lowered: with 5
        // readings before and a count of 2, two are enough. The inner max keeps a negative count
        // from turning into a huge size_t.
        EXPECT_GE(dialog.History().Readings(), std::min<size_t>(before, size_t(std::max(dialog.Count(), 0))));
    }
};

} // namespace

TEST_F(AdConverterTest, ChannelsFollowTheScannerAndTheMotor)
{
    Run([&](CAdConverterDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "AD Converter Moniter");
        EXPECT_EQ(dialog.GetItemText(IDC_AD_AVERAGE), "1");
        // The labels can be empty until the first reading, so the exact values are compared only
        // after channel 0 has text.
        EXPECT_TRUE(WaitFor([&] { return !Channel(dialog, 0).empty(); }));
        EXPECT_EQ(Channel(dialog, 10), "4Ah");
        EXPECT_EQ(Channel(dialog, 7), "80h");
        EXPECT_EQ(Channel(dialog, 8), "08h");
        ExpectScreenshot(dialog, "ad-converter-monitor.png");
        // The main motor, started elsewhere, shows in its current and the supply.
        m_scanner->MainMotor(300, false, false);
        EXPECT_TRUE(WaitFor([&] { return Channel(dialog, 8) == "3Fh"; }));
        EXPECT_NE(Channel(dialog, 7), "80h");
        // Speed 0 stops the motor, and channel 8 has to return to its idle value.
        m_scanner->MainMotor(0, false, false);
        EXPECT_TRUE(WaitFor([&] { return Channel(dialog, 8) == "08h"; }));
    });
}

TEST_F(AdConverterTest, TheCountEditKeepsOneToThirtyAndIsKept)
{
    Run([&](CAdConverterDialog& dialog) {
        // 5 differs from the default of 1, so the loop below shows that a refused entry brings
        // back the last good count and not the default.
        dialog.SimulateTyping(IDC_AD_AVERAGE, "5");
        EXPECT_EQ(dialog.Count(), 5);
        for (const char* bad : {"31", "0", "", "x", "-2"}) {
            dialog.SimulateTyping(IDC_AD_AVERAGE, bad);
            EXPECT_EQ(dialog.GetItemText(IDC_AD_AVERAGE), "5") << bad;
            EXPECT_EQ(dialog.Count(), 5) << bad;
        }
        // More ticks than the count: the history has to stop at 5 readings, not grow to 8.
        for (int i = 0; i < 8; ++i)
            Tick(dialog);
        EXPECT_EQ(dialog.History().Readings(), 5u);
        dialog.SimulateScroll(IDC_AD_AVERAGE_SPIN, 2); // the up-down
        EXPECT_EQ(dialog.Count(), 2);
        // The next reading after the count was lowered leaves 2 of the 5 readings.
        Tick(dialog);
        EXPECT_EQ(dialog.History().Readings(), 2u);
    });
    // Read after the dialog has closed. The section and key must be spelled exactly as the dialog
    // writes them.
    EXPECT_EQ(SettingsStore::ReadInt("AD Converter Moniter", "Chata Count"), 2);
    Run([&](CAdConverterDialog& dialog) { EXPECT_EQ(dialog.GetItemText(IDC_AD_AVERAGE), "2"); });
    // A kept count outside the range (a settings file edited by hand) opens with the
    // default, so that the channels show at all.
    for (int kept : {0, -4, 31}) {
        // Written straight to the settings, past the check that the edit field makes.
        SettingsStore::WriteInt("AD Converter Moniter", "Chata Count", kept);
        Run([&](CAdConverterDialog& dialog) {
            EXPECT_EQ(dialog.GetItemText(IDC_AD_AVERAGE), "1") << kept;
            EXPECT_EQ(dialog.Count(), 1) << kept;
            Tick(dialog);
            EXPECT_EQ(dialog.History().Readings(), 1u) << kept;
            EXPECT_EQ(Channel(dialog, 10), "4Ah") << kept;
        });
    }
}

TEST_F(AdConverterTest, AdjustModeIsSwitchedOffAtClosingAndErrorsAreSilent)
{
    Run([&](CAdConverterDialog& dialog) {
        NewCommands();
        dialog.SimulateClick(IDC_AD_DFD_ADJ);
        EXPECT_TRUE(dialog.IsItemChecked(IDC_AD_DFD_ADJ));
        EXPECT_TRUE(dialog.AdjustMode());
        // Asks the scanner itself, so the check does not rest on the dialog's own idea of the
        // mode.
        EXPECT_NE(m_scanner->ReadScannerState().second & 0x1000, 0u);
        // A scanner that stops answering: the switch stays, the labels keep their values.
        Tick(dialog);
        // Taken after a tick with the scanner attached, to compare with the label after a tick
        // without it.
        const std::string shown = Channel(dialog, 10);
        m_sim->device->SetAttached(false);
        dialog.SimulateClick(IDC_AD_DFD_ADJ);
        EXPECT_TRUE(dialog.IsItemChecked(IDC_AD_DFD_ADJ));
        EXPECT_TRUE(dialog.AdjustMode());
        Tick(dialog);
        EXPECT_EQ(Channel(dialog, 10), shown);
        // Attached again before the dialog closes, so that the command sent at closing can arrive.
        m_sim->device->SetAttached(true);
        // Sets aside the commands so far, including the one that switched the mode on; the loop
        // below then sees only what follows.
        NewCommands();
    });
    // The last matching command decides, and if none was sent this stays false and the test fails.
    bool off = false;
    for (const Traced& t : NewCommands())
        if (t.name == "DOUBLE-FEED ADJUST MODE")
            off = t.data == "00";
    EXPECT_TRUE(off);
    EXPECT_EQ(m_scanner->ReadScannerState().second & 0x1000, 0u);
    // The failed click and the failed reading must not have opened a message box.
    EXPECT_TRUE(m_answers.Questions().empty());
}

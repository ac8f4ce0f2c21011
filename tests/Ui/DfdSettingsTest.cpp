// The double feed detection settings and the Scanning dialog on the virtual scanner.
#include "DiagnosticsUiFixture.h"

#include "Base/SettingsStore.h"
#include "Diagnostics/NumberText.h"
#include "Diagnostics/Ui/DconCheckDialog.h"
#include "Diagnostics/Ui/DfdSettingsDialog.h"
#include "Imaging/Ui/ScanningDialog.h"
#include "Resources/DiagnosticTemplates.h"
#include "Resources/MonitorTemplates.h"

#include <filesystem>

namespace {

// A connected scanner for every test. Tests prepare the block and the light register through
// m_scanner before Run, because the dialog shows what it finds there when it opens.
class DfdSettingsTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
    }
    // Dialogs that the action opens on top go to others; without it RunDialog cancels them, apart
    // from wait dialogs.
    int Run(const std::function<void(CDfdSettingsDialog&)>& action,
            const std::function<void(Dialog&)>& others = {})
    {
        CDfdSettingsDialog dialog(*m_scanner, m_recorder);
        return RunDialog<CDfdSettingsDialog>(dialog, IDD_DFD_SETTINGS, action, others);
    }
    // The double-feed data block as the scanner holds it: DA, coefficient, ratio.
    std::array<uint16_t, 3> Block()
    {
        // The offsets count bytes and the fields are 16-bit words, hence 0, 2 and 4. Reading
        // through the scanner shows what was really stored, whatever the dialog displays.
        ByteBuffer b(64);
        m_scanner->ReadDfdData(b);
        return {uint16_t(b.GetWord(0)), uint16_t(b.GetWord(2)), uint16_t(b.GetWord(4))};
    }
};

} // namespace

TEST_F(DfdSettingsTest, OpeningShowsTheBlockInHexAndTheLiveChannels)
{
    // The thickness is not a field of the block: the dialog derives it as coefficient / ratio.
    // Here 0x3000 / 0x30 = 0x100, shown as 100 in hexadecimal and 256 in decimal.
    m_scanner->WriteDfdFields(0x80, 0x3000, 0x30, 0);
    // 0x6B is 107, the light value that the expected channel 2 level below is worked out from.
    m_scanner->WriteDfdRegister(0x6B);
    Run([&](CDfdSettingsDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Double Feed Detection");
        EXPECT_TRUE(dialog.IsItemChecked(IDC_DFD_HEX));
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_THICKNESS), "100");
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_COEFFICIENT), "3000");
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_DA_INIT), "80");
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_LIGHT_VALUE), "6B");
        EXPECT_FALSE(dialog.IsItemEnabled(IDC_DFD_CH2));
        // With a divisor of 0 the calculator shows 0.0 in place of a quotient.
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_CAL_RESULT), "0 * 0 / 0 = 0.0[um]");
        // Channel 2 in free air: 1.8 x (200 - 0.6 x 107) = 244, within the noise.
        EXPECT_TRUE(WaitFor([&] { return dialog.GetItemText(IDC_DFD_CH2) != "0"; }));
        // The channels are shown in the selected base as well, so the text has to be parsed as
        // hexadecimal before it is compared with 244.
        const uint32_t ch2 = NumberText::ParseHex(dialog.GetItemText(IDC_DFD_CH2));
        EXPECT_NEAR(int(ch2), 244, 2);
        dialog.SimulateClick(IDC_DFD_DEC);
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_THICKNESS), "256");
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_COEFFICIENT), "12288");
        // One sample a tick: the thread waits for the timer.
        const uint64_t reads = dialog.Poller().Reads();
        // The sleep blocks the thread that delivers the dialog's timer events, so no tick comes
        // for 300 ms. A poller that did not wait for ticks would run far ahead; the margin of 4
        // allows for samples already under way.
        QThread::msleep(300);
        EXPECT_LE(dialog.Poller().Reads(), reads + 4);
        dialog.SimulateClick(IDC_DFD_HEX);
        ExpectScreenshot(dialog, "dfd-settings.png");
    });
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(DfdSettingsTest, SetWritesTheBlockAndAChangedLight)
{
    m_scanner->WriteDfdFields(0x80, 100, 50, 0x61); // with the adjustment's thickness target
    Run([&](CDfdSettingsDialog& dialog) {
        // The commands sent while opening are not part of what Set sends.
        NewCommands();
        dialog.SimulateTyping(IDC_DFD_DA_INIT, "90");
        dialog.SimulateTyping(IDC_DFD_COEFFICIENT, "1G"); // G counts as the digit 0
        // The edits are in hexadecimal, the base at opening. The coefficient 0x10 over the
        // thickness 4 gives the ratio 4, which is what goes into the block.
        dialog.SimulateTyping(IDC_DFD_THICKNESS, "4");
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        std::vector<std::string> sent;
        // The poll keeps reading the channels in the background, so its commands can turn up
        // between those of the button and have to be left out.
        for (const std::string& t : NewCommandTexts())
            if (t.rfind("FF 00 55", 0) != 0) // not the poll's readings
                sent.push_back(t);
        ASSERT_EQ(sent.size(), 1u); // the block only: the light is unchanged
        EXPECT_EQ(sent[0].rfind("FF 00 21", 0), 0u);
        EXPECT_EQ(Block(), (std::array<uint16_t, 3>{0x90, 0x10, 0x4}));
        ByteBuffer block(64);
        m_scanner->ReadDfdData(block);
        // Word 6 was written as 0x61 before the dialog opened. Set has to carry over the words it
        // has no edit for, or the adjustment's target would be lost.
        EXPECT_EQ(block.GetWord(6), 0x61); // the rest of the block stays as it was
        dialog.SimulateTyping(IDC_DFD_LIGHT_VALUE, "70");
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        EXPECT_EQ(m_scanner->ReadDfdRegister(), 0x70);
        // In decimal.
        dialog.SimulateClick(IDC_DFD_DEC);
        // 300 / 100 gives the ratio 3. The DA value was not typed again, so it stays 0x90 although
        // the edit now shows it in decimal.
        dialog.SimulateTyping(IDC_DFD_COEFFICIENT, "300");
        dialog.SimulateTyping(IDC_DFD_THICKNESS, "100");
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        EXPECT_EQ(Block(), (std::array<uint16_t, 3>{0x90, 300, 3}));
        // Typed but not set: gone when the base changes.
        dialog.SimulateTyping(IDC_DFD_COEFFICIENT, "999");
        dialog.SimulateClick(IDC_DFD_HEX);
        // Changing the base writes the held values back into the edits: the held 300 is 0x12C, and
        // the typed 999 is dropped.
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_COEFFICIENT), "12C");
    });
    EXPECT_TRUE(m_answers.Questions().empty());
    // Every successful Set records a report of its own, so three clicks leave three.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>(3, "dfd-settings passed")));
    // The third report belongs to the decimal Set. It holds numbers and not the edits' texts, so
    // the light is 0x70 whichever base was on the screen.
    const nlohmann::json last = nlohmann::json::parse(m_recorder.reports[2].measured);
    EXPECT_EQ(last["coefficient"], 300);
    EXPECT_EQ(last["thickness"], 100);
    EXPECT_EQ(last["ratio"], 3);
    EXPECT_EQ(last["light"], 0x70);
}

TEST_F(DfdSettingsTest, AThicknessOfZeroIsIllegalInEitherBase)
{
    // The held thickness is 100 / 50 = 2 before the edits are changed.
    m_scanner->WriteDfdFields(0x80, 100, 50, 0);
    Run([&](CDfdSettingsDialog& dialog) {
        for (int base : {IDC_DFD_HEX, IDC_DFD_DEC}) {
            // Selecting a base also refreshes the edits, so it has to come before the typing.
            dialog.SimulateClick(base);
            dialog.SimulateTyping(IDC_DFD_DA_INIT, "7");
            dialog.SimulateTyping(IDC_DFD_THICKNESS, "0");
            dialog.SimulateTyping(IDC_DFD_LIGHT_VALUE, "1");
            // No ratio can be worked out from a thickness of 0. The DA value has been taken by
            // then, the old ratio of 50 is kept, and Set stops before the light register.
            dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
            // The block still goes, with the new DA value and the previous ratio; the light stays.
            EXPECT_EQ(Block(), (std::array<uint16_t, 3>{7, 100, 50}));
            EXPECT_NE(m_scanner->ReadDfdRegister(), 1);
        }
        dialog.SimulateClick(IDC_DFD_HEX);
        dialog.SimulateTyping(IDC_DFD_THICKNESS, ""); // an empty hexadecimal text is 0
        // Cal goes through the same thickness rule as Set, which makes the third message. In
        // decimal an empty text is refused as not being a number instead.
        dialog.SimulateClick(IDC_DFD_CAL);
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 3u);
    for (const auto& q : questions) {
        EXPECT_EQ(q.text, "Illegal Value");
        EXPECT_EQ(q.caption, "TovikTool");
    }
}

TEST_F(DfdSettingsTest, AValueThatDoesNotFitItsFieldIsRefusedAndNothingIsSent)
{
    m_scanner->WriteDfdFields(0x80, 100, 50, 0);
    m_scanner->WriteDfdRegister(0x6B);
    // Each row spoils one edit in one base and gives the full message: the field's label, the text
    // as typed and the limits in the same base, such as 255 or FF. The calculator fields are
    // signed 32-bit values. In hexadecimal eight digits fill 32 bits, so the ninth digit of the
    // divisor is refused by count, while a block field of the same length is reported as out of
    // range.
    const struct {
        int base;
        int edit;
        const char* text;
        const char* message;
    } cases[] = {
        {IDC_DFD_DEC, IDC_DFD_DA_INIT, "70000", "DA Init Convertor: 70000 is out of range (0 to 65535)."},
        {IDC_DFD_DEC, IDC_DFD_DA_INIT, "-1", "DA Init Convertor: -1 is out of range (0 to 65535)."},
        {IDC_DFD_DEC, IDC_DFD_COEFFICIENT, "12x", "Document Coefficient: \"12x\" is not a decimal number."},
        {IDC_DFD_DEC, IDC_DFD_COEFFICIENT, "", "Document Coefficient: \"\" is not a decimal number."},
        {IDC_DFD_DEC, IDC_DFD_THICKNESS, "x", "Document Thickness (um): \"x\" is not a decimal number."},
        {IDC_DFD_DEC, IDC_DFD_LIGHT_VALUE, "256", "Light: 256 is out of range (0 to 255)."},
        {IDC_DFD_DEC, IDC_DFD_CAL_A, "99999999999",
         "Kamisama: 99999999999 is out of range (-2147483648 to 2147483647)."},
        {IDC_DFD_HEX, IDC_DFD_DA_INIT, "12345", "DA Init Convertor: 12345 is out of range (0 to FFFF)."},
        {IDC_DFD_HEX, IDC_DFD_COEFFICIENT, "100000000",
         "Document Coefficient: 100000000 is out of range (0 to FFFF)."},
        {IDC_DFD_HEX, IDC_DFD_LIGHT_VALUE, "1FF", "Light: 1FF is out of range (0 to FF)."},
        {IDC_DFD_HEX, IDC_DFD_CAL_C, "123456789", "Divisor: 123456789 has more than eight digits."},
    };
    Run([&](CDfdSettingsDialog& dialog) {
        for (const auto& c : cases) {
            dialog.SimulateClick(c.base); // shows the held values again
            // A valid thickness that differs from the held 2, so a Set that got through would
            // change the ratio to 100. The row that tests the thickness itself types over it.
            dialog.SimulateTyping(IDC_DFD_THICKNESS, "1");
            dialog.SimulateTyping(c.edit, c.text);
            // Trace and messages are both emptied after the typing, so what follows belongs to the
            // two clicks.
            NewCommands();
            m_answers.Clear();
            // Set and Cal read all the edits in the same way, so even a bad calculator value stops
            // Set, and a bad block value stops Cal. That is why the same message is expected
            // twice.
            dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
            dialog.SimulateClick(IDC_DFD_CAL);
            for (const std::string& t : NewCommandTexts())
                EXPECT_EQ(t.rfind("FF 00 55", 0), 0u) << c.text << ": sent " << t; // the poll's reads only
            const auto questions = m_answers.Questions();
            ASSERT_EQ(questions.size(), 2u) << c.text;
            EXPECT_EQ(questions[0].text, c.message);
            EXPECT_EQ(questions[1].text, c.message);
        }
        // Leading zeros, blanks and a plus sign are fine; negative calculator values too.
        dialog.SimulateClick(IDC_DFD_DEC);
        // 65535 is the largest value the field takes. The leading zeros leave the coefficient at
        // 100, and 100 / 2 gives the ratio 50 again.
        dialog.SimulateTyping(IDC_DFD_DA_INIT, " +65535 ");
        dialog.SimulateTyping(IDC_DFD_COEFFICIENT, "0000100");
        dialog.SimulateTyping(IDC_DFD_THICKNESS, "2");
        dialog.SimulateTyping(IDC_DFD_CAL_A, "-3");
        m_answers.Clear();
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        dialog.SimulateClick(IDC_DFD_CAL);
        EXPECT_TRUE(m_answers.Questions().empty());
        // Looks at the value the dialog holds, since the edit would show the typed text in any
        // case.
        EXPECT_EQ(dialog.Held().a, -3);
    });
    // The refused rows left no trace: only the last Set changed the block, and the light still has
    // its first value.
    EXPECT_EQ(Block(), (std::array<uint16_t, 3>{0xFFFF, 100, 50}));
    EXPECT_EQ(m_scanner->ReadDfdRegister(), 0x6B);
}

TEST_F(DfdSettingsTest, CalculatorAndItsSettings)
{
    EXPECT_EQ(CDfdSettingsDialog::CalculatorText(100, 50, 0), "100 * 50 / 0 = 0.0[um]");
    // 5000 / 3 is 1666.66..., rounded to one decimal place.
    EXPECT_EQ(CDfdSettingsDialog::CalculatorText(100, 50, 3), "100 * 50 / 3 = 1666.7[um]");
    // The product is 10000000000, more than 32 bits can hold, so it must be formed in a wider type
    // before the division.
    EXPECT_EQ(CDfdSettingsDialog::CalculatorText(100000, 100000, 7),
              "100000 * 100000 / 7 = 1428571428.6[um]");
    Run([&](CDfdSettingsDialog& dialog) {
        dialog.SimulateClick(IDC_DFD_DEC);
        dialog.SimulateTyping(IDC_DFD_CAL_A, "100");
        dialog.SimulateTyping(IDC_DFD_CAL_B, "50");
        dialog.SimulateTyping(IDC_DFD_CAL_C, "20");
        dialog.SimulateClick(IDC_DFD_CAL);
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_CAL_RESULT), "100 * 50 / 20 = 250.0[um]");
    });
    // Read after the first dialog has gone, so these are the values the next one starts from.
    EXPECT_EQ(SettingsStore::ReadInt("Double Feed Detection", "DFD Cal Thickness"), 100);
    EXPECT_EQ(SettingsStore::ReadInt("Double Feed Detection", "DFD Cal GAUGE"), 20);
    Run([&](CDfdSettingsDialog& dialog) {
        // A new dialog starts in hexadecimal again, so the stored 100 shows as 64. The result line
        // stays in decimal in either base.
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_CAL_A), "64");
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_CAL_RESULT), "100 * 50 / 20 = 250.0[um]");
        // "&Set" takes the calculator's edits too; "Cal" with a thickness of 0 says "Illegal
        // Value", takes nothing further and shows the result of the values held.
        dialog.SimulateTyping(IDC_DFD_CAL_A, "7");
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        // Set took the 7 but does not redraw the result line; only Cal does that.
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_CAL_RESULT), "100 * 50 / 20 = 250.0[um]");
        dialog.SimulateTyping(IDC_DFD_CAL_B, "9");
        dialog.SimulateTyping(IDC_DFD_THICKNESS, "0");
        dialog.SimulateClick(IDC_DFD_CAL);
        // The 7 comes from the Set before. The thickness of 0 stops Cal before it takes the 9, so
        // the second factor is still 50: 7 * 50 / 20 = 17.5.
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_CAL_RESULT), "7 * 50 / 20 = 17.5[um]");
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, "Illegal Value");
}

TEST_F(DfdSettingsTest, RatioZeroAndCommandErrorsLeaveTheDialogUsable)
{
    // A ratio of 0 is a valid state of the block. The thickness would be 2 / 0, and the dialog
    // shows 0 for it.
    m_scanner->WriteDfdFields(1, 2, 0, 0);
    Run([&](CDfdSettingsDialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_DFD_THICKNESS), "0");
        // Makes sure the poll has delivered a real reading before the scanner goes; otherwise the
        // later change to an empty text would prove little.
        EXPECT_TRUE(WaitFor([&] { return dialog.GetItemText(IDC_DFD_CH3) != "0"; }));
        // The scanner goes: Set shows the error, the poll hands over failures and goes on.
        m_sim->device->SetAttached(false);
        // With the thickness of 0 left in place, Set would answer "Illegal Value" and the missing
        // scanner would not be noticed.
        dialog.SimulateTyping(IDC_DFD_THICKNESS, "1");
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        // An empty text stands for a failed reading, which keeps it apart from a channel that
        // measures 0.
        EXPECT_TRUE(WaitFor([&] { return dialog.GetItemText(IDC_DFD_CH3).empty(); }));
        const uint64_t reads = dialog.Poller().Reads();
        // Failed reads count as well, so a rising number shows that the poller has not given up.
        EXPECT_TRUE(WaitFor([&] { return dialog.Poller().Reads() > reads + 2; }));
        m_sim->device->SetAttached(true);
        EXPECT_TRUE(WaitFor([&] { return !dialog.GetItemText(IDC_DFD_CH3).empty(); }));
        dialog.SimulateClick(IDC_DFD_SET_PARAMETERS);
        EXPECT_EQ(Block()[0], 1);
    });
    const auto questions = m_answers.Questions();
    // The one message comes from the Set without a scanner. The poll failed several times in
    // between and must stay silent.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_FALSE(questions[0].text.empty());
}

TEST_F(DfdSettingsTest, MotorAndScanShowTheMeasuredLevels)
{
    // Collected outside the dialogs, so that the list can be compared after Run.
    std::vector<int> shown;
    Run(
        [&](CDfdSettingsDialog& dialog) {
            dialog.SimulateClick(IDC_DFD_MOTOR);
            // Bit 0x100 of the state is read from the device itself, so the button's effect is
            // seen at the motor and not in its caption.
            EXPECT_NE(m_scanner->ReadScannerState().second & 0x100, 0u);
            NewCommands();
            dialog.SimulateClick(IDC_DFD_MOTOR);
            EXPECT_EQ(m_scanner->ReadScannerState().second & 0x100, 0u);
            dialog.SimulateClick(IDC_DFD_MOTOR); // left running: stopped when the dialog goes
            dialog.SimulateClick(IDC_DFD_SCAN);
            EXPECT_NE(dialog.GetItemText(IDC_DFD_TYPICAL), "0");
            // Typical and maximum are hexadecimal texts. The distance of 2 therefore has to be
            // taken between the parsed numbers.
            EXPECT_EQ(NumberText::ParseHex(dialog.GetItemText(IDC_DFD_MAX)),
                      NumberText::ParseHex(dialog.GetItemText(IDC_DFD_TYPICAL)) + 2);
        },
        [&](Dialog& other) {
            shown.push_back(other.TemplateId());
            if (other.TemplateId() == IDD_SCANNING) {
                EXPECT_EQ(other.GetItemText(IDC_SCANNING_SIDE), "Simplex");
                EXPECT_EQ(other.GetItemText(IDC_SCANNING_COLOUR), "Gray");
                EXPECT_EQ(other.GetItemText(IDC_SCANNING_RESOLUTION), "200");
                return; // it closes by itself
            }
            // A dialog that is not expected is closed so that the test does not hang, and the list
            // of shown ids then gives it away.
            other.EndDialog(IDCANCEL);
        });
    EXPECT_EQ(shown, std::vector<int>{IDD_SCANNING});
    EXPECT_EQ(m_scanner->ReadScannerState().second & 0x100, 0u);
    // The scan took exactly one sheet through the device, though the motor had been running before
    // it.
    EXPECT_EQ(Device().Paper().sheetsOut, 1);
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(DfdSettingsTest, TheDconChecksDfdSettingOpensIt)
{
    std::vector<int> opened;
    // Built directly, since Run opens the settings dialog itself. Level 5 is the level at which
    // DconCheckTest expects this button to be visible.
    CDconCheckDialog dcon(*m_scanner, m_recorder, 5);
    RunDialog<CDconCheckDialog>(
        dcon, IDD_DCON_CHECK, [&](CDconCheckDialog& d) { d.SimulateClick(IDC_DFD_SETTING); },
        [&](Dialog& shown) {
            opened.push_back(shown.TemplateId());
            // The settings dialog runs on top of the Dcon check. It has to end first, so that the
            // click returns and RunDialog can cancel the dialog below.
            shown.EndDialog(IDCANCEL);
        });
    EXPECT_EQ(opened, std::vector<int>{IDD_DFD_SETTINGS});
}

TEST_F(DfdSettingsTest, TheScanningDialogCannotBeClosedWhileItScans)
{
    TestScanChoice choice;
    choice.path = TestEnvironment::MakeTempDir("scanning") + "/scan.bmp";
    CScanningDialog scanning(*m_scanner, choice);
    // Held before the dialog opens, so the scan cannot finish while the attempts to close it are
    // made.
    m_sim->device->HoldCommands(true);
    const int result = RunDialog<CScanningDialog>(scanning, IDD_SCANNING, [&](CScanningDialog& d) {
        EXPECT_TRUE(d.Scanning());
        EXPECT_FALSE(d.IsItemEnabled(IDC_SCANNING_CLOSE));
        // Escape, the window's close request and Return are the three ways a user could end the
        // dialog; none may work during the scan.
        d.SimulateKey("Escape");
        d.SimulateClose();
        d.SimulateKey("Return");
        EXPECT_TRUE(d.IsModalRunning());
        ExpectScreenshot(d, "scanning.png");
        m_sim->device->HoldCommands(false);
        // The commands have to be released first, or the scan could not end. The longer limit
        // leaves time for a whole scan.
        EXPECT_TRUE(WaitFor([&] { return !d.IsModalRunning(); }, 20000)); // it ends by itself
    });
    // The dialog has ended before RunDialog looks, so the 1 is its own result and not the IDCANCEL
    // given to dialogs left open.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::filesystem::exists(choice.path));

    // A scan that fails leaves its text and "&Close".
    Device().SetFeederSheets(0);
    // The same choice is used again, but with an empty feeder the scan has nothing to take in.
    CScanningDialog failing(*m_scanner, choice);
    RunDialog<CScanningDialog>(failing, IDD_SCANNING, [&](CScanningDialog& d) {
        EXPECT_TRUE(WaitFor([&] { return d.IsItemEnabled(IDC_SCANNING_CLOSE); }));
        EXPECT_FALSE(d.Failure().empty());
        EXPECT_EQ(d.GetItemText(IDC_SCANNING_MESSAGE), d.Failure());
        ExpectScreenshot(d, "scanning-failed.png");
        // The same close request that was ignored during the scan ends the dialog now that the
        // scan is over.
        d.SimulateClose();
        EXPECT_FALSE(d.IsModalRunning());
    });
}

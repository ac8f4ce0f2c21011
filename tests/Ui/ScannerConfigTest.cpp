// The scanner configuration on the virtual scanner.
#include "DiagnosticsUiFixture.h"

#include "Diagnostics/Ui/ScannerConfigDialog.h"
#include "Resources/MonitorTemplates.h"

namespace {

// Keeps the dialog's plumbing out of the tests: a run with the shared recorder, choosing a
// parameter by name, and reading the value field.
class ScannerConfigTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
    }
    int Run(const std::function<void(CScannerConfigDialog&)>& action)
    {
        CScannerConfigDialog dialog(*m_scanner, m_recorder);
        return RunDialog<CScannerConfigDialog>(dialog, IDD_SCANNER_CONFIG, action);
    }
    // The index is looked up by name because the list is sorted. A failed ASSERT leaves just this
    // helper, so the calling test goes on with the old selection.
    static void Select(CScannerConfigDialog& dialog, const std::string& name)
    {
        const int index = dialog.ComboFindString(IDC_CONFIG_NAMES, name);
        ASSERT_GE(index, 0) << name;
        dialog.SimulateSelect(IDC_CONFIG_NAMES, index);
    }
    // The value field and the base buttons sit on a page inside the dialog, so they are reached
    // through Page() and not through the dialog itself.
    static std::string Edit(CScannerConfigDialog& dialog)
    {
        return dialog.Page().GetItemText(IDC_VALUE_EDIT);
    }
    // Writes a named parameter directly (numbers 168.. write 158..).
    void Store(uint32_t writeNumber, std::vector<uint8_t> bytes)
    {
        m_scanner->VendorWrite(0x80, writeNumber, bytes.data(), int32_t(bytes.size()));
    }
};

} // namespace

TEST_F(ScannerConfigTest, SortedNamesAndTheValueInBothBases)
{
    // Stored before the dialog opens, as the values are read at opening. The bytes are most
    // significant first: 01 2C is 0x12C, or 300.
    Store(168, {0x01, 0x2C}); // SR_SLICE
    Run([&](CScannerConfigDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Scanner Configration");
        ASSERT_EQ(dialog.ComboCount(IDC_CONFIG_NAMES), 11);
        EXPECT_EQ(dialog.ComboGetText(IDC_CONFIG_NAMES, 0), "DFD_CHATA"); // sorted
        EXPECT_EQ(dialog.ComboGetCurSel(IDC_CONFIG_NAMES), 0);
        EXPECT_TRUE(dialog.Page().IsItemChecked(IDC_VALUE_HEX));
        Select(dialog, "SR_SLICE");
        EXPECT_EQ(Edit(dialog), "12C");
        EXPECT_EQ(dialog.GetItemText(IDC_CONFIG_STATUS), "SR_SLICE : 01 2C ");
        dialog.Page().SimulateClick(IDC_VALUE_DEC);
        EXPECT_EQ(Edit(dialog), "300");
        // Typed, then the other base: the typed value converted.
        dialog.Page().SimulateTyping(IDC_VALUE_EDIT, "4660");
        dialog.Page().SimulateClick(IDC_VALUE_HEX);
        EXPECT_EQ(Edit(dialog), "1234");
        ExpectScreenshot(dialog, "scanner-configuration.png");
    });
}

TEST_F(ScannerConfigTest, SetWritesTheLowBytesAlsoOnEscapeAndTheCloseBox)
{
    Run([&](CScannerConfigDialog& dialog) {
        struct Case {
            std::string name, typed;
            bool hex;
            std::string sent, shown;
            std::function<void()> press;
        };
        // 1FFFF keeps its low 16 bits, FFFF. In "12Z" the bad digit counts as 0, which gives
        // 0x120. Decimal 300 is 0x12C, and this one-byte parameter keeps 2C, shown as 44.
        const std::vector<Case> cases = {
            {"SR_TARGET", "1FFFF", true, "FF FF", "FFFF", [&] { dialog.SimulateClick(IDC_CONFIG_SET); }},
            {"SR_RANGE", "12Z", true, "01 20", "120", [&] { dialog.SimulateKey("Escape"); }},
            {"DFD_CUR_DAC", "300", false, "2C", "44", [&] { dialog.SimulateClose(); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Select(dialog, c.name);
            dialog.Page().SimulateClick(c.hex ? IDC_VALUE_HEX : IDC_VALUE_DEC);
            dialog.Page().SimulateTyping(IDC_VALUE_EDIT, c.typed);
            // Drops what choosing the parameter and the base may have sent, so exactly one
            // command, the write, must follow the press.
            NewCommands();
            c.press();
            const std::vector<Traced> sent = NewCommands();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_TRUE(sent[0].StartsWith("FF 00 80")) << sent[0].cdb;
            EXPECT_EQ(sent[0].data, c.sent);
            EXPECT_EQ(Edit(dialog), c.shown);
            EXPECT_TRUE(dialog.IsModalRunning());
        }
        // The last case wrote 2C, and the register itself confirms it.
        EXPECT_EQ(m_scanner->ReadDfdRegister(), 0x2C);
        // "&Get" reads it again from the scanner.
        m_scanner->WriteDfdRegister(0x51);
        dialog.SimulateClick(IDC_CONFIG_GET);
        EXPECT_EQ(Edit(dialog), "81");
        EXPECT_EQ(dialog.GetItemText(IDC_CONFIG_STATUS), "DFD_CUR_DAC : 51 ");
        dialog.SimulateClick(IDC_CONFIG_CLOSE);
        EXPECT_FALSE(dialog.IsModalRunning());
    });
    EXPECT_TRUE(m_answers.Questions().empty());
    // Three writes make three records; the Get adds none.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>(3, "params passed")));
    // The record holds the value that was sent, 44, and not the typed 300.
    EXPECT_EQ(m_recorder.reports[2].arguments, (std::vector<std::string>{"--set", "DFD_CUR_DAC=44"}));
}

TEST_F(ScannerConfigTest, AScannerThatRefusesShowsEachErrorAndTheDialogGoesOn)
{
    // Detached before the dialog is built, so the reads at opening fail as well.
    m_sim->device->SetAttached(false);
    Run([&](CScannerConfigDialog& dialog) {
        EXPECT_EQ(m_answers.Questions().size(), 11u); // one box per parameter at opening
        EXPECT_EQ(dialog.ComboGetText(IDC_CONFIG_NAMES, 0), "DFD_CHATA");
        EXPECT_EQ(Edit(dialog), "0");
        dialog.Page().SimulateTyping(IDC_VALUE_EDIT, "7");
        dialog.SimulateClick(IDC_CONFIG_SET); // the write fails: its text, the typed value stays
        EXPECT_EQ(m_answers.Questions().size(), 12u);
        EXPECT_EQ(Edit(dialog), "7");
        // The status line still shows the bytes from opening, since the failed write did not
        // change them.
        EXPECT_EQ(dialog.GetItemText(IDC_CONFIG_STATUS), "DFD_CHATA : 00 00 ");
        m_sim->device->SetAttached(true);
    });
    for (const auto& q : m_answers.Questions())
        EXPECT_EQ(q.text, m_answers.Questions()[0].text);
    // Without this check the comparison above would also pass if the texts were all empty.
    EXPECT_FALSE(m_answers.Questions()[0].text.empty());
}

#include "ShellUiFixture.h"

#include "Diagnostics/Ui/ChangeCounterDialog.h"
#include "Diagnostics/Ui/SerialNumberDialog.h"
#include "Resources/CounterTemplates.h"

namespace {

class CounterDialogTest : public ShellUiTest {
protected:
    void SetUp() override
    {
        ShellUiTest::SetUp();
        Connect();
        // distinct values in every counter and in the bytes around them
        ByteBuffer page = Page();
        for (int i = 0; i < CScanner::kParameterPageSize; ++i)
            if (i < 108)
                page[i] = static_cast<uint8_t>(i * 7 + 1);
        m_scanner->WriteParameterPage(page, 0);
        m_before = Page();
    }
    void RunCounters(const std::function<void(Dialog&)>& action)
    {
        CChangeCounterDialog dialog(*m_scanner, m_recorder);
        ScopedDialogShownHook hook([&](Dialog& shown) {
            action(shown);
            if (shown.IsModalRunning())
                shown.SimulateClick(IDCANCEL);
        });
        ShowModalTranslated(dialog, IDD_CHANGE_COUNTER);
    }
    void RunSerial(const std::function<void(Dialog&)>& action)
    {
        CSerialNumberDialog dialog(*m_scanner, m_recorder);
        ScopedDialogShownHook hook([&](Dialog& shown) {
            action(shown);
            if (shown.IsModalRunning())
                shown.SimulateClick(IDCANCEL);
        });
        ShowModalTranslated(dialog, IDD_SERIAL_NUMBER);
    }
    ByteBuffer m_before;
};

} // namespace

TEST_F(CounterDialogTest, OpeningShowsTheCountsAndHidesReplacementRows)
{
    RunCounters([&](Dialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Change Counter");
        for (const auto& row : CChangeCounterDialog::kRows) {
            EXPECT_EQ(dialog.GetItemText(row.edit), std::to_string(m_before.GetLong(row.counter.offset)))
                << row.edit;
            const bool replacement = row.counter.offset >= 68;
            EXPECT_EQ(dialog.IsItemVisible(row.edit), !replacement);
            EXPECT_EQ(dialog.IsItemVisible(row.button), !replacement);
            EXPECT_EQ(dialog.IsItemVisible(row.upDown), !replacement);
        }
        Screenshot(dialog, "change-counter.png", "Change Counter");
        EXPECT_EQ(MnemonicClashes(dialog), "");
    });
}

TEST_F(CounterDialogTest, RowSetChangesOnlyItsField)
{
    RunCounters([&](Dialog& dialog) {
        dialog.SimulateTyping(IDC_EDIT_P02, "4000000000");
        dialog.SimulateTyping(IDC_EDIT_P01, "1"); // typed, but its own button is not pressed
        dialog.SimulateClick(IDC_SET_P02);
    });
    ByteBuffer expected = m_before;
    expected.SetLong(36, 4000000000u);
    EXPECT_EQ(Page(), expected);
    // The write is a station record with the command line's names and the counters after it.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"counters passed"}));
    EXPECT_EQ(m_recorder.reports[0].arguments, (std::vector<std::string>{"--set", "p02-jam=4000000000"}));
    EXPECT_EQ(nlohmann::json::parse(m_recorder.reports[0].measured)["counters"]["p02-jam"], 4000000000u);
}

TEST_F(CounterDialogTest, SetAllKeepsInvalidRowsAndHiddenRows)
{
    RunCounters([&](Dialog& dialog) {
        dialog.SimulateTyping(IDC_EDIT_TOTAL, "");
        dialog.SimulateTyping(IDC_EDIT_P01, "12");
        dialog.SimulateTyping(IDC_EDIT_P03, "99999999999"); // does not fit 32 bits
        dialog.SimulateClick(IDC_SET_ALL);
    });
    // The empty and the oversized row keep their old counts. The untouched visible rows show what
    // the page already holds, so writing them changes nothing, and 12 at offset 32 is the one
    // difference.
    ByteBuffer expected = m_before;
    expected.SetLong(32, 12);
    EXPECT_EQ(Page(), expected);
}

TEST(ChangeCounterParse, UnsignedDecimalOf32Bits)
{
    // The limit is 2^32 - 1 by value, not by number of digits: fifteen digits with leading zeros
    // are fine. Blanks, signs and separators are refused, although strtoul would accept " 5" and
    // "-1".
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"0", 0u},
        {"4294967295", 4294967295u},
        {"000000000000012", 12u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"1,000", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CChangeCounterDialog::ParseCount(text), expected) << text;
}

TEST_F(CounterDialogTest, UpDownCoversEveryUnsignedCount)
{
    RunCounters([&](Dialog& dialog) {
        dialog.SetItemText(IDC_EDIT_P01, "3000000000");
        dialog.SimulateClick(IDC_SPIN_P01); // one step up from above the signed range
        EXPECT_EQ(dialog.GetItemText(IDC_EDIT_P01), "3000000001");
        // At the largest count another step up must stay there and not wrap round to 0; likewise
        // -5 below ends at 0.
        dialog.SimulateScroll(IDC_SPIN_P01, 4294967295);
        dialog.SimulateClick(IDC_SPIN_P01);
        EXPECT_EQ(dialog.GetItemText(IDC_EDIT_P01), "4294967295"); // no separators, no 33rd bit
        dialog.SimulateScroll(IDC_SPIN_P01, -5);
        EXPECT_EQ(dialog.GetItemText(IDC_EDIT_P01), "0");
        dialog.SetItemText(IDC_EDIT_P01, "4294967295");
        dialog.SimulateClick(IDC_SET_P01);
    });
    EXPECT_EQ(Page().GetLong(32), 4294967295u);
}

TEST_F(CounterDialogTest, ReadErrorShowsZeroAndSetErrorsAreDropped)
{
    m_sim->device->SetAttached(false);
    RunCounters([&](Dialog& dialog) {
        for (const auto& row : CChangeCounterDialog::kRows)
            EXPECT_EQ(dialog.GetItemText(row.edit), "0");
        dialog.SimulateClick(IDC_SET_ALL);
        EXPECT_TRUE(dialog.IsModalRunning());
    });
    EXPECT_TRUE(m_answers.Questions().empty());
    m_sim->device->SetAttached(true);
    EXPECT_EQ(Page(), m_before);
    // Dropped on the screen, but not from the records.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"counters failed"}));
    EXPECT_NE(m_recorder.reports[0].message.find("The scanner is not connected."), std::string::npos);
}

TEST_F(CounterDialogTest, AfterAFailedOpeningSetAllLeavesTheHiddenRows)
{
    m_sim->device->SetAttached(false);
    RunCounters([&](Dialog& dialog) {
        m_sim->device->SetAttached(true);
        dialog.SimulateClick(IDC_SET_ALL); // the visible rows show 0, and 0 is what the user sets
    });
    ByteBuffer expected = m_before;
    for (const auto& row : CChangeCounterDialog::kRows)
        if (row.counter.offset < 68)
            expected.SetLong(row.counter.offset, 0);
    EXPECT_EQ(Page(), expected);
}

TEST_F(CounterDialogTest, GermanCounterDialog)
{
    UseGermanFixture();
    RunCounters([&](Dialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_SET_ALL), "Set&zen");
        Screenshot(dialog, "change-counter-german.png", "Zähler ändern");
        // Translated labels bring their own mnemonics, so clashes are checked again for this
        // language.
        EXPECT_EQ(MnemonicClashes(dialog), "");
    });
}

TEST_F(CounterDialogTest, SerialNumberShownAndWrittenAsFifteenCharacters)
{
    const std::string serial = m_scanner->ReadSerialNumber();
    RunSerial([&](Dialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Serial Number");
        EXPECT_EQ(dialog.GetItemText(IDC_SERIAL_EDIT), serial);
        Screenshot(dialog, "serial-number.png", "Serial Number");
        dialog.SimulateTyping(IDC_SERIAL_EDIT, "ABCDEFGHIJKLMNOPQRST");
        dialog.SimulateClick(IDC_SERIAL_SET);
        EXPECT_TRUE(dialog.IsModalRunning());
        EXPECT_EQ(dialog.GetItemText(IDC_SERIAL_EDIT), "ABCDEFGHIJKLMNO"); // what the scanner holds
    });
    const ByteBuffer page = Page();
    EXPECT_EQ(std::string(page.Data() + 108, page.Data() + 123), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(page[123], 0);
    ByteBuffer rest = page, expected = m_before;
    for (int i = 108; i < 124; ++i)
        rest[i] = expected[i] = 0;
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(m_scanner->ReadSerialNumber(), "ABCDEFGHIJKLMNO");
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"serial passed"}));
    EXPECT_EQ(m_recorder.reports[0].arguments, (std::vector<std::string>{"--set", "ABCDEFGHIJKLMNO"}));
}

TEST_F(CounterDialogTest, SerialNumberErrorsAreReportedAndTheDialogStays)
{
    UseGermanFixture(); // the serial dialog is not translated
    m_sim->device->SetAttached(false);
    RunSerial([&](Dialog& dialog) {
        EXPECT_EQ(dialog.GetItemText(IDC_SERIAL_SET), "&Set");
        dialog.SimulateTyping(IDC_SERIAL_EDIT, "DM123456");
        dialog.SimulateClick(IDC_SERIAL_SET);
        EXPECT_TRUE(dialog.IsModalRunning());
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[0].text.find("cannot be read"), std::string::npos) << questions[0].text;
    EXPECT_NE(questions[1].text.find("was not written"), std::string::npos) << questions[1].text;
    for (const auto& question : questions) // the scanner has gone, and the message says so
        EXPECT_NE(question.text.find("The scanner is not connected."), std::string::npos) << question.text;
    m_sim->device->SetAttached(true);
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"serial failed"}));
    EXPECT_EQ(m_recorder.reports[0].message, questions[1].text);
}

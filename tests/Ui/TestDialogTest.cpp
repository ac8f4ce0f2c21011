/*
 * Drives CTestDialog with simulated clicks and typing against a virtual scanner, and checks both
 * what the dialog shows and what reaches the device. A test connects a device, passes its clicks
 * to Run as a lambda, and reads the recorded questions from m_answers afterwards. Answers to
 * prompts are queued before the click that asks for them, because the click does not return until
 * its work is done. NewCommands hands out the commands sent since its last call, so tests also
 * call it just to drop earlier traffic.
 */
#include "DiagnosticsUiFixture.h"

#include "Diagnostics/Ui/TestDialog.h"
#include "Resources/DiagnosticTemplates.h"

#include <chrono>
#include <thread>

namespace {

class TestDialogTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        // The blink state is static and outlives each dialog, so a value left by one test would
        // decide which command the first click of the next one sends.
        CTestDialog::SetBlinkState(false);
    }
    // Runs the Test dialog with short waits.
    int Run(const std::function<void(CTestDialog&)>& action, const std::function<void(Dialog&)>& others = {})
    {
        // Each call builds a new dialog on the same scanner, so between two runs in one test only
        // the scanner and the static blink state carry over.
        CTestDialog dialog(*m_scanner);
        CTestDialog::Timing timing;
        timing.resetSettleMs = 100;
        timing.retryPauseMs = 200;
        timing.restartWaitMs = 300;
        dialog.SetTiming(timing);
        return RunDialog<CTestDialog>(dialog, IDD_TEST, action, others);
    }
    static VirtualScannerOptions Quick()
    {
        VirtualScannerOptions options;
        // 20 ms lies below each of the waits set in Run (100, 200 and 300 ms), so a device with
        // these options can be back within the shortest of them.
        options.reconnectDelayMs = 20;
        return options;
    }
    // Gives the texts in the order they were asked, so that one comparison also catches a missing
    // or an extra message.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& q : m_answers.Questions())
            texts.push_back(q.text);
        return texts;
    }
};

} // namespace

TEST_F(TestDialogTest, TestResetsAndCountsTheAttemptsDown)
{
    struct Case {
        const char* fault;
        int lowest, highest; // of the countdown when the sequence ends
        bool connected;
    };
    // A quick return uses one attempt and leaves exactly 9. How many attempts a slow return takes
    // depends on timing, hence the range 1 to 8: more than one used, but not all. Without a return
    // the countdown runs out at 0.
    for (const Case& c : {Case{nullptr, 9, 9, true}, Case{"slow-reconnect=1000", 1, 8, true},
                          Case{"no-reconnect", 0, 0, false}}) {
        SCOPED_TRACE(c.fault ? c.fault : "quick");
        VirtualScannerOptions options = Quick();
        if (c.fault)
            options.faults = {c.fault};
        ConnectDevice(options);
        m_answers.Clear();
        Run([&](CTestDialog& dialog) {
            EXPECT_EQ(dialog.GetItemText(IDC_TEST_COUNTDOWN), "");
            dialog.SimulateClick(IDC_TEST_RECONNECT);
            // The click returns when the sequence has ended, so this is the final number.
            // std::stoi throws on empty text, so the countdown must have been filled by then.
            const int left = std::stoi(dialog.GetItemText(IDC_TEST_COUNTDOWN));
            EXPECT_GE(left, c.lowest);
            EXPECT_LE(left, c.highest);
            if (!c.fault)
                ExpectScreenshot(dialog, "test.png");
        });
        EXPECT_EQ(m_scanner->TestUnitReadyQuiet(), c.connected);
        EXPECT_TRUE(m_answers.Questions().empty()); // no device at the end is no message
        // The scanner is closed and destroyed before the simulation it talks to; the next pass
        // connects a new pair.
        m_scanner->Close();
        m_scanner.reset();
        m_sim.reset();
    }
}

TEST_F(TestDialogTest, RestartButtonsReconnectInTheirMode)
{
    ConnectDevice(Quick());
    // The user closes the prompt once the scanner is back.
    m_answers.AnswerMessageBoxWith([](const ScriptedUiServices::Question&) {
        // The 300 ms outlast the reconnect delay of 20 ms, so the device is back by the time IDOK
        // is returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return IDOK;
    });
    Run([&](CTestDialog& dialog) {
        dialog.SimulateClick(IDC_TEST_BOOT4);
        // The mode is checked on both sides: what the program believes, and which program the
        // device really runs.
        EXPECT_TRUE(m_scanner->DownloadMode());
        EXPECT_TRUE(Device().BootProgramRunning());
        dialog.SimulateClick(IDC_TEST_RESELECT4);
        EXPECT_FALSE(m_scanner->DownloadMode());
        EXPECT_FALSE(Device().BootProgramRunning());
        dialog.SimulateClick(IDC_TEST_BOOT);
        EXPECT_TRUE(m_scanner->DownloadMode());
        dialog.SimulateClick(IDC_TEST_RESELECT);
        EXPECT_FALSE(m_scanner->DownloadMode());
        EXPECT_TRUE(m_scanner->TestUnitReadyQuiet());
    });
    // Four clicks but two prompts: only the buttons without a 4 ask the user.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"boot", "reset"}));
}

// The restart buttons reopen the scanner from any state: closed after a restart that did
// not reconnect, or with its handle gone stale (the scanner restarted behind the
// program's back, into another mode).
TEST_F(TestDialogTest, RestartButtonsReopenTheScannerFromAnyState)
{
    ConnectDevice(Quick());
    Run([&](CTestDialog& dialog) {
        m_scanner->Close();
        dialog.SimulateClick(IDC_TEST_BOOT4);
        EXPECT_TRUE(m_scanner->DownloadMode());
        EXPECT_TRUE(Device().BootProgramRunning());
        m_scanner->ResetCommand(); // into the main firmware: the handle is stale from here
        // Moves the clock on past the reconnect delay, so the next click meets a device that is
        // back in the other mode behind the old handle.
        StepClock(1000);
        dialog.SimulateClick(IDC_TEST_RESELECT4);
        EXPECT_FALSE(m_scanner->DownloadMode());
        EXPECT_FALSE(Device().BootProgramRunning());
        m_scanner->Close();
        dialog.SimulateClick(IDC_TEST_RECONNECT);
        dialog.SimulateClick(IDC_TEST_UNIT_READY);
        EXPECT_EQ(dialog.GetItemText(IDC_TEST_TUR_RESULT), "OK");
    });
    // Reopening a closed or stale scanner is silent as long as it succeeds.
    EXPECT_EQ(Texts(), std::vector<std::string>{});
}

TEST_F(TestDialogTest, ARestartWithoutReturnSaysSo)
{
    VirtualScannerOptions options = Quick();
    options.faults = {"no-reconnect"};
    ConnectDevice(options);
    Run([&](CTestDialog& dialog) {
        dialog.SimulateClick(IDC_TEST_RESELECT4);
        dialog.SimulateClick(IDC_TEST_UNIT_READY); // the scanner is gone: its error, no "OK"
        EXPECT_EQ(dialog.GetItemText(IDC_TEST_TUR_RESULT), "");
    });
    const auto texts = Texts();
    // One message comes from the failed restart and one from the unit-ready click. The size is
    // asserted because texts[0] is read next.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("did not come back"), std::string::npos) << texts[0];
}

TEST_F(TestDialogTest, TestUnitReadyAndInquiryShowTheirResult)
{
    ConnectDevice();
    Run([&](CTestDialog& dialog) {
        dialog.SimulateClick(IDC_TEST_UNIT_READY);
        EXPECT_EQ(dialog.GetItemText(IDC_TEST_TUR_RESULT), "OK");
        dialog.SimulateClick(IDC_TEST_INQUIRY);
        // The blanks are the padding of the fixed-width fields, kept as the device sent them: the
        // maker filled to 8 characters, the model to 16.
        EXPECT_EQ(dialog.GetItemText(IDC_TEST_INQUIRY_RESULT), "NORVALE KV-70           1.05");
        // With the device gone, both clicks must clear the results shown above, or an old "OK"
        // would pass for a new one. Each failure adds one message, which makes the 2 counted at
        // the end.
        m_sim->device->SetAttached(false);
        dialog.SimulateClick(IDC_TEST_UNIT_READY);
        dialog.SimulateClick(IDC_TEST_INQUIRY);
        EXPECT_EQ(dialog.GetItemText(IDC_TEST_TUR_RESULT), "");
        EXPECT_EQ(dialog.GetItemText(IDC_TEST_INQUIRY_RESULT), "");
        m_sim->device->SetAttached(true);
    });
    EXPECT_EQ(m_answers.Questions().size(), 2u);
}

TEST_F(TestDialogTest, ReadBufferTimesItsReads)
{
    ConnectDevice();
    Run([&](CTestDialog& dialog) {
        NewCommands();
        dialog.SimulateClick(IDC_TEST_READ_BUFFER); // both edits empty: no reads
        EXPECT_TRUE(NewCommands().empty());
        dialog.SimulateTyping(IDC_TEST_BYTES, "4096");
        dialog.SimulateTyping(IDC_TEST_COUNT, "3");
        dialog.SimulateClick(IDC_TEST_READ_BUFFER);
        // A count of 3 sends three identical commands; the size 4096 is 1000 in hexadecimal, seen
        // as the last 10 00 in the text.
        EXPECT_EQ(NewCommandTexts(), std::vector<std::string>(3, "3B 00 10 00 00 00 00 10 00 00"));
        m_sim->device->SetAttached(false);
        dialog.SimulateClick(IDC_TEST_READ_BUFFER);
        m_sim->device->SetAttached(true);
    });
    const auto questions = m_answers.Questions();
    // One question for each click: empty edits, which count as 0 and still report a time, then the
    // three reads, then the detached device.
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].text, "0 [msec]");
    EXPECT_EQ(questions[0].caption, "ReadBuffer 0[Bytes] x 0");
    EXPECT_EQ(questions[1].caption, "ReadBuffer 4096[Bytes] x 3");
    EXPECT_NE(questions[1].text.find(" [msec]"), std::string::npos);
    EXPECT_EQ(questions[2].caption, "TovikTool"); // the error instead of a time
}

TEST_F(TestDialogTest, BlinkStateOutlivesTheDialog)
{
    ConnectDevice();
    // Keeps only the LED commands out of everything sent. It uses up the NewCommands list, so it
    // is called once, after both runs.
    auto blinkCommands = [&] {
        std::vector<std::string> sent;
        for (const Traced& t : NewCommands())
            if (t.name == "POWER LED")
                sent.push_back(t.data);
        return sent;
    };
    Run([&](CTestDialog& dialog) {
        dialog.SimulateClick(IDC_TEST_BLINK);
        EXPECT_NE(m_scanner->ReadStatusWord() & 0x10, 0u);
        dialog.SimulateClick(IDC_TEST_BLINK);
        dialog.SimulateClick(IDC_TEST_BLINK);
    });
    // Three clicks left the blinking on, so the first click in a new dialog must send the off
    // command; a state that started afresh would send on again.
    Run([&](CTestDialog& dialog) { dialog.SimulateClick(IDC_TEST_BLINK); }); // continues: off
    EXPECT_EQ(blinkCommands(),
              (std::vector<std::string>{"00 00 02 00 00 00 00 00", "00 00 00 00 00 00 00 00",
                                        "00 00 02 00 00 00 00 00", "00 00 00 00 00 00 00 00"}));
    m_sim->device->SetAttached(false);
    // Four clicks ended at off, so this fifth one turns the state on, even though the device is
    // detached.
    Run([&](CTestDialog& dialog) { dialog.SimulateClick(IDC_TEST_BLINK); });
    m_sim->device->SetAttached(true);
    EXPECT_TRUE(CTestDialog::BlinkState()); // toggled though the command failed
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(TestDialogTest, DfdWaveOverwritesTheStartOfTheFile)
{
    ConnectDevice();
    const std::string folder = TestEnvironment::MakeTempDir("wave") + "/";
    const std::string path = folder + "wave.dat";
    // The file is larger than the data to be saved, so a save that truncated it would show up as a
    // size below 4096.
    TestEnvironment::WriteFile(path, std::string(4096, 'x'));
    m_answers.AnswerFileDialog(path);
    m_answers.AnswerFileDialog(folder); // a folder cannot be written
    Run([&](CTestDialog& dialog) {
        dialog.SimulateClick(IDC_TEST_DFD_WAVE);
        dialog.SimulateClick(IDC_TEST_DFD_WAVE);
    });
    const std::string saved = TestEnvironment::ReadFile(path);
    ASSERT_EQ(saved.size(), 4096u);
    // Only the first 1024 bytes are replaced; the other 4096 - 1024 = 3072 keep their x.
    EXPECT_EQ(saved.substr(1024), std::string(3072, 'x'));
    EXPECT_NE(saved.substr(0, 1024), std::string(1024, 'x'));
    const auto questions = m_answers.Questions();
    // Two file dialogs and then the error message for the folder.
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].file.filter, "Dat File(*.dat)|*.dat|All Files(*.*)|*.*||");
    EXPECT_EQ(questions[0].file.defaultExt, "dat");
    EXPECT_EQ(questions[0].file.initialFile, "");
    EXPECT_NE(questions[2].text.find("not saved"), std::string::npos) << questions[2].text;

    // In the boot program nothing at all happens.
    m_answers.Clear();
    ASSERT_TRUE(m_scanner->OpenScanner(3));
    NewCommands();
    Run([&](CTestDialog& dialog) { dialog.SimulateClick(IDC_TEST_DFD_WAVE); });
    EXPECT_TRUE(m_answers.Questions().empty());
    EXPECT_TRUE(NewCommands().empty());
}

TEST_F(TestDialogTest, SmallDialogs)
{
    ConnectDevice();
    // These values are read back by the second dialog below; the negative one shows that the sign
    // survives the round trip.
    m_scanner->WriteRegistData(0, 12, -12);
    NewCommands();
    Run([&](CTestDialog& dialog) { dialog.SimulateClick(IDC_TEST_TEMP_DESCRIPTOR); },
        [&](Dialog& shown) {
            EXPECT_EQ(shown.GetWindowText(), "Temp Descriptor ID");
            // Ten digits are typed and eight stay, so the edit is limited to 8 characters.
            shown.SimulateTyping(IDC_TEMP_DESCRIPTOR, "0123456789");
            EXPECT_EQ(shown.GetItemText(IDC_TEMP_DESCRIPTOR), "01234567");
            ExpectScreenshot(shown, "temp-descriptor-id.png");
            shown.SimulateClick(IDOK);
        });
    EXPECT_TRUE(NewCommands().empty());

    Run([&](CTestDialog& dialog) { dialog.SimulateClick(IDC_TEST_REGIST_DATA); },
        [&](Dialog& shown) {
            EXPECT_EQ(shown.GetWindowText(), "TovikTool");
            EXPECT_EQ(shown.GetItemText(IDC_REGIST_FIRST), "12");
            EXPECT_EQ(shown.GetItemText(IDC_REGIST_SECOND), "-12");
            EXPECT_FALSE(shown.IsItemEnabled(IDC_REGIST_SET));
            ExpectScreenshot(shown, "regist-data.png");
            shown.SimulateClick(IDCANCEL);
        });
    // A failed read is reported; the program goes on.
    m_sim->device->SetAttached(false);
    // The dialog still opens after the failed read, with its first field left empty.
    Run([&](CTestDialog& dialog) { dialog.SimulateClick(IDC_TEST_REGIST_DATA); },
        [&](Dialog& shown) {
            EXPECT_EQ(shown.GetItemText(IDC_REGIST_FIRST), "");
            shown.SimulateClick(IDCANCEL);
        });
    m_sim->device->SetAttached(true);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].text.find("cannot be read"), std::string::npos);
}

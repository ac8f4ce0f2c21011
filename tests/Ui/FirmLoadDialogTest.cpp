#include "ShellUiFixture.h"

#include "Scanner/MemoryBlock.h"
#include "Firmware/SrecLines.h"
#include "Firmware/Ui/FirmLoadDialog.h"
#include "Base/SettingsStore.h"
#include "SimLink/VirtualStillImage.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/FirmwareTemplates.h"
#include "Support/TestEnvironment.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

FirmwareLoadTimes ShortWaits()
{
    return {std::chrono::milliseconds(50), std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
}

// A file of `bytes` bytes from the address, 32 a line.
std::string MotText(uint32_t address, size_t bytes, uint8_t seed)
{
    std::string text = "S00F000068656C6C6F202020202000003C\n";
    for (size_t at = 0; at < bytes; at += 32) {
        std::vector<uint8_t> data(std::min<size_t>(32, bytes - at));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(seed + (at + i) * 13);
        text += MakeSrecLine(3, address + uint32_t(at), data) + "\n";
    }
    return text + "S70500000000FA\n";
}

// Slows every flash command down, so that the bars can be seen moving.
class SlowFlashDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        if (cdb[0] >= 0x2C && cdb[0] <= 0x2E)
            std::this_thread::sleep_for(std::chrono::microseconds(800));
        return CountingDevice::Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }
};

// The dialog, with what it showed at its last tick and when it went.
class RecordingDialog : public CFirmLoadDialog {
public:
    using CFirmLoadDialog::CFirmLoadDialog;
    struct Shown {
        std::string writeStatus, writeCount, compareStatus, compareCount;
        int writeBar = -1, compareBar = -1;
        bool autoReset = false;
    };
    Shown AtEnd;
    int ticks = 0;
    std::string screenshotPrefix;

protected:
    void OnTimer(int timerId) override
    {
        CFirmLoadDialog::OnTimer(timerId);
        ++ticks;
        if (screenshotPrefix.empty() || !IsCreated())
            return;
        const Shown now = Capture();
        if (now.writeBar > 0 && now.compareBar <= 0 && !m_writeShot)
            m_writeShot = !SaveScreenshot(*this, screenshotPrefix + "-writing.png").empty();
        if (now.compareBar > 0 && now.compareCount != now.writeCount && !m_compareShot)
            m_compareShot = !SaveScreenshot(*this, screenshotPrefix + "-comparing.png").empty();
    }
    void OnDestroy() override
    {
        AtEnd = Capture();
        CFirmLoadDialog::OnDestroy();
    }

private:
    Shown Capture() const
    {
        return {GetItemText(IDC_FIRM_WRITE_STATUS),   GetItemText(IDC_FIRM_WRITE_COUNT),
                GetItemText(IDC_FIRM_COMPARE_STATUS), GetItemText(IDC_FIRM_COMPARE_COUNT),
                GetProgressPos(IDC_FIRM_WRITE_BAR),   GetProgressPos(IDC_FIRM_COMPARE_BAR),
                IsItemChecked(IDC_FIRM_AUTO_RESET)};
    }
    bool m_writeShot = false;
    bool m_compareShot = false;
};

class FirmLoadDialogTest : public ShellUiTest {
protected:
    void SetUp() override
    {
        ShellUiTest::SetUp();
        m_dir = TestEnvironment::MakeTempDir("firmload");
    }
    void StartDevice(VirtualScannerOptions options = {})
    {
        options.reconnectDelayMs = 0;
        options.traceFile = m_dir + "/trace.jsonl";
        Connect(options);
    }
    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = m_dir + "/" + name;
        TestEnvironment::WriteFile(path, text);
        return path;
    }
    // Runs the dialog with the file answered; while it runs, `during` acts as the user
    // on every tick.
    int Run(RecordingDialog& dialog, const std::string& path, const std::function<void(Dialog&)>& during = {})
    {
        m_answers.AnswerFileDialog(path);
        ScopedDialogShownHook hook([&](Dialog& shown) {
            if (&shown == &dialog && during)
                during(shown);
        });
        return ShowModalTranslated(dialog, IDD_FIRM_LOAD);
    }
    size_t Commands(const std::string& op) const
    {
        const std::string trace = TestEnvironment::ReadFile(m_dir + "/trace.jsonl");
        size_t n = 0;
        for (size_t at = trace.find("\"cdb\":\"" + op); at != std::string::npos;
             at = trace.find("\"cdb\":\"" + op, at + 1))
            ++n;
        return n;
    }
    std::vector<uint8_t> FlashAt(uint32_t address, uint32_t length)
    {
        CMemoryBlock block(address, nullptr, length);
        m_scanner->ReadFlash(block);
        return block.Bytes();
    }
    std::vector<ScriptedUiServices::Question> MessageBoxes() const
    {
        std::vector<ScriptedUiServices::Question> boxes;
        for (const auto& q : m_answers.Questions())
            if (q.kind == ScriptedUiServices::Kind::MessageBox)
                boxes.push_back(q);
        return boxes;
    }

    std::string m_dir;
};

} // namespace

TEST_F(FirmLoadDialogTest, CancelledFileChoiceClosesAndChangesNothing)
{
    StartDevice();
    SettingsStore::WriteString("Firm Load", "LastFile", "/old/firmware.mot");
    const int before = m_sim->device->Commands();
    RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
    EXPECT_EQ(Run(dialog, ""), IDCANCEL);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, ScriptedUiServices::Kind::OpenFile);
    EXPECT_EQ(questions[0].file.initialFile, "/old/firmware.mot");
    EXPECT_EQ(questions[0].file.defaultExt, "MOT");
    EXPECT_EQ(questions[0].file.filter, "MOT File(*.MOT)|*.mot|All Files(*.*)|*.*||");
    EXPECT_EQ(m_sim->device->Commands(), before);
    EXPECT_EQ(SettingsStore::ReadString("Firm Load", "LastFile"), "/old/firmware.mot");
    EXPECT_FALSE(SettingsStore::ReadInt("Firm Load", "AutoReset").has_value()) << "nothing written";
}

// A whole load from main firmware: boot, the two phases drawn in the bars, Escape ignored
// while it runs, OK at the end, the scanner left in its boot program without Auto Reset.
TEST_F(FirmLoadDialogTest, LoadDrawsBothPhasesAndEndsWithOk)
{
    StartDevice();
    // Slow flash commands, so that the bars can be seen between ticks.
    auto slow = std::make_shared<SlowFlashDevice>(*m_sim->scanner);
    UseEscapeServer(std::make_shared<EscapeServer>(slow));
    const std::string path = File("image.mot", MotText(0x20010, 0x20000, 0x21));

    RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
    dialog.screenshotPrefix = "firm-load";
    int escapes = 0;
    const int result = Run(dialog, path, [&](Dialog& shown) {
        shown.SimulateKey("Escape");
        shown.SimulateKey("Return");
        ++escapes;
        EXPECT_TRUE(shown.IsModalRunning()) << "Escape and Enter do nothing during the load";
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(escapes, 1);
    EXPECT_GT(dialog.ticks, 1);
    EXPECT_EQ(dialog.AtEnd.writeStatus, "Write data completed.");
    EXPECT_EQ(dialog.AtEnd.compareStatus, "Compare data completed.");
    EXPECT_EQ(dialog.AtEnd.writeCount, "196608 / 196608") << "regions 2, 3 and 4";
    EXPECT_EQ(dialog.AtEnd.compareCount, "196608 / 196608");
    EXPECT_EQ(dialog.AtEnd.writeBar, 196608);
    EXPECT_EQ(dialog.AtEnd.compareBar, 196608);
    EXPECT_FALSE(dialog.AtEnd.autoReset);
    EXPECT_TRUE(MessageBoxes().empty());

    EXPECT_EQ(SettingsStore::ReadString("Firm Load", "LastFile"), path);
    EXPECT_EQ(Commands("FF 00 65"), 1u) << "one boot command";
    EXPECT_EQ(Commands("FF 00 C7"), 0u) << "no reset without Auto Reset";
    EXPECT_TRUE(m_scanner->DownloadMode());
    EXPECT_EQ(FlashAt(0x20000, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(FlashAt(0x20010, 2)[1], uint8_t(0x21 + 13));
    // The load is a record with the values the command line's --json has.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"firmware-load passed"}));
    EXPECT_EQ(m_recorder.reports[0].arguments, (std::vector<std::string>{path}));
    const nlohmann::json values = nlohmann::json::parse(m_recorder.reports[0].measured);
    EXPECT_EQ(values["result"], "loaded");
    EXPECT_EQ(values["written"], 196608);
    EXPECT_EQ(values["file"], path);
}

// A scanner already in its boot program: no boot command. The user ticks Auto Reset
// during the load: after it the reset brings the main firmware back, and the setting is
// saved.
TEST_F(FirmLoadDialogTest, AutoResetRestartsTheScannerAfterASuccessfulLoad)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    StartDevice(options);
    ASSERT_TRUE(m_scanner->DownloadMode());
    const std::string path = File("small.mot", MotText(0x40000000, 100, 7));

    RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
    EXPECT_EQ(Run(dialog, path,
                  [](Dialog& shown) {
                      EXPECT_FALSE(shown.IsItemChecked(IDC_FIRM_AUTO_RESET));
                      shown.SimulateClick(IDC_FIRM_AUTO_RESET);
                  }),
              IDOK);
    EXPECT_TRUE(dialog.AtEnd.autoReset);
    EXPECT_EQ(dialog.AtEnd.writeCount, "4096 / 4096");
    EXPECT_EQ(Commands("FF 00 65"), 0u);
    EXPECT_EQ(Commands("FF 00 C7"), 1u);
    EXPECT_FALSE(m_scanner->DownloadMode()) << "reconnected to the main firmware";
    EXPECT_EQ(SettingsStore::ReadInt("Firm Load", "AutoReset"), 1);
    EXPECT_EQ(FlashAt(0x40000000, 1)[0], uint8_t(7));
    // Recorded after the restart.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"firmware-load passed"}));
    EXPECT_EQ(nlohmann::json::parse(m_recorder.reports[0].measured)["reset"]["done"], true);
}

// A failed load shows its reason and never resets, even with Auto Reset ticked.
TEST_F(FirmLoadDialogTest, FailuresShowTheirReasonAndNeverReset)
{
    VirtualScannerOptions options;
    options.faults = {"flash-lost-write=3"};
    StartDevice(options);
    SettingsStore::WriteInt("Firm Load", "AutoReset", 1);
    std::string text = MotText(0x60000, 3000, 1);
    const std::string good = File("good.mot", text);
    const size_t lastLine = text.rfind('\n', text.size() - 2);
    const size_t badAt = text.rfind('\n', lastLine - 1) + 15; // a data digit of the last data line
    text[badAt] = 'Z';
    const std::string bad = File("bad.mot", text);

    struct Case {
        std::string path;
        std::string message;
        std::string caption;
    } cases[] = {
        {m_dir + "/missing.mot", "Failure Loading\n\n" + m_dir + "/missing.mot: No such file or directory",
         "HostTool"},
        {bad, "line 95: data character that is not a hexadecimal digit", "TovikTool"},
        {good, "Data Compare Error", "TovikTool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_answers.Clear();
        RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
        EXPECT_EQ(Run(dialog, c.path), IDCANCEL);
        // Ticked once a load starts; a file that cannot be loaded ends the dialog before.
        EXPECT_EQ(dialog.AtEnd.autoReset, &c == &cases[2]);
        const auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(c.message), std::string::npos) << boxes[0].text;
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].ownerTemplateId, IDD_FIRM_LOAD);
        EXPECT_EQ(boxes[0].text.find("does not hold the file's data") != std::string::npos, &c == &cases[2])
            << "only a load that changed the flash says so";
        // Only a load leaves a record; a file that cannot be loaded touches no scanner.
        ASSERT_EQ(m_recorder.reports.size(), &c == &cases[2] ? 1u : 0u);
        if (&c == &cases[2]) {
            EXPECT_EQ(m_recorder.Summary().back(), "firmware-load failed");
            EXPECT_EQ(m_recorder.reports.back().message, boxes[0].text);
        }
    }
    EXPECT_EQ(SettingsStore::ReadInt("Firm Load", "AutoReset"), 1);
    EXPECT_EQ(Commands("FF 00 C7"), 0u) << "no reset after a failed load";
    EXPECT_EQ(Commands("2D"), 0u + 64u * 1) << "only the good file was written, then compared";
    EXPECT_TRUE(m_scanner->DownloadMode());
}

// The whole file is read before the scanner is touched: a file that cannot be loaded is
// refused with the scanner still in its main firmware and no command sent, "&Auto Reset"
// ticked or not.
TEST_F(FirmLoadDialogTest, AFileThatCannotBeLoadedLeavesTheScannerAsItIs)
{
    StartDevice();
    SettingsStore::WriteInt("Firm Load", "AutoReset", 1);
    std::string text = MotText(0x60000, 3000, 1);
    text[text.find('\n') + 20] = 'Z'; // a data digit of the first data line
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {m_dir + "/missing.mot", "Failure Loading\n\n" + m_dir + "/missing.mot: No such file or directory"},
        {File("bad.mot", text),
         "line 2: data character that is not a hexadecimal digit.\nNothing was written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_answers.Clear();
        const int before = m_sim->device->Commands();
        RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
        EXPECT_EQ(Run(dialog, c.path), IDCANCEL);
        const auto boxes = MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(c.message), std::string::npos) << boxes[0].text;
        EXPECT_EQ(m_sim->device->Commands(), before) << "nothing was sent";
        EXPECT_EQ(dialog.ticks, 0) << "no load was started";
    }
    EXPECT_FALSE(m_scanner->DownloadMode());
    EXPECT_FALSE(m_sim->scanner->BootProgramRunning());
}

namespace {

// Drops off the bus after the boot command and stays off until the test lets it back.
class BootStaysAwayDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        ScsiResult result =
            CountingDevice::Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
        if (cdb[0] == 0xFF && cdb[2] == 0x65)
            SetAttached(false);
        return result;
    }
};

} // namespace

// A boot program that takes longer than the wait to answer: the wait box stays up while
// the dialog reconnects, so the dialog's thread goes on handling events (here the timer
// that brings the scanner back) and the load follows.
TEST_F(FirmLoadDialogTest, WaitBoxStaysUpUntilTheBootProgramAnswers)
{
    StartDevice();
    auto device = std::make_shared<BootStaysAwayDevice>(*m_sim->scanner);
    UseEscapeServer(std::make_shared<EscapeServer>(device));
    m_scanner->Close();
    ASSERT_TRUE(m_scanner->OpenScanner(0)) << "the boot command goes through the device";
    const std::string path = File("late.mot", MotText(0x10000, 64, 3));

    RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
    m_answers.AnswerFileDialog(path);
    bool waitBoxShown = false;
    ScopedDialogShownHook hook([&](Dialog& shown) {
        if (shown.TemplateId() != kWaitDialogTemplateId || waitBoxShown)
            return;
        waitBoxShown = true;
        // Runs only while this thread handles events.
        QTimer::singleShot(300, [device] { device->SetAttached(true); });
    });
    EXPECT_EQ(ShowModalTranslated(dialog, IDD_FIRM_LOAD), IDOK);
    EXPECT_TRUE(waitBoxShown);
    EXPECT_TRUE(MessageBoxes().empty());
    EXPECT_EQ(dialog.AtEnd.writeCount, "65536 / 65536");
}

// A boot program that never answers: Escape in the wait box ends the reconnect attempts
// (the box itself still goes only once they have stopped), and the message says so and
// where the scanner is left.
TEST_F(FirmLoadDialogTest, EscapeInTheWaitBoxStopsTheWaitForTheBootProgram)
{
    StartDevice();
    auto device = std::make_shared<BootStaysAwayDevice>(*m_sim->scanner);
    UseEscapeServer(std::make_shared<EscapeServer>(device));
    m_scanner->Close();
    ASSERT_TRUE(m_scanner->OpenScanner(0));
    const std::string path = File("never.mot", MotText(0x10000, 64, 3));

    RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
    m_answers.AnswerFileDialog(path);
    bool escaped = false;
    ScopedDialogShownHook hook([&](Dialog& shown) {
        if (shown.TemplateId() != kWaitDialogTemplateId || escaped)
            return;
        escaped = true;
        Dialog* box = &shown;
        QTimer::singleShot(200, [box] { box->SimulateKey("Escape"); });
    });
    EXPECT_EQ(ShowModalTranslated(dialog, IDD_FIRM_LOAD), IDCANCEL);
    EXPECT_TRUE(escaped);
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("was stopped"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("boot program: restart it"), std::string::npos) << boxes[0].text;
    EXPECT_EQ(dialog.ticks, 0) << "no load was started";
    EXPECT_EQ(Commands("2C"), 0u);
    EXPECT_EQ(m_recorder.Summary(), (std::vector<std::string>{"firmware-load stopped"}));
}

// A command error while switching to the boot program: its text, and nothing else. The
// device drops off the bus for good right before the boot command.
TEST_F(FirmLoadDialogTest, BootFailureClosesTheDialog)
{
    StartDevice();
    const size_t connectCommands = Commands("");
    m_scanner->Close();
    m_scanner.reset();
    m_sim.reset();
    VirtualScannerOptions options;
    options.faults = {"leave-bus-after=" + std::to_string(connectCommands), "no-reconnect"};
    TestEnvironment::WriteFile(m_dir + "/trace.jsonl", "");
    StartDevice(options);
    ASSERT_FALSE(m_sim->scanner->Present());

    RecordingDialog dialog(*m_scanner, m_recorder, nullptr, ShortWaits());
    EXPECT_EQ(Run(dialog, File("any.mot", MotText(0x10000, 64, 1))), IDCANCEL);
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].text.empty());
    EXPECT_EQ(dialog.ticks, 0) << "no load was started";
    EXPECT_EQ(Commands("2C"), 0u);
    EXPECT_EQ(m_recorder.Summary(), (std::vector<std::string>{"firmware-load failed"}));
}

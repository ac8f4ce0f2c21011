// The adjustment run window as the user meets it: "&All Adjustment" from the main dialog
// through to the refreshed count, the film prompts of the Dcon check's paper adjustment,
// function mode and a stop. The virtual scanner has its simulated operator; the device
// events reach the windows as they do in the program.
#include "Calibration/Ui/AdjustmentDialog.h"
#include "Base/Log.h"
#include "DeviceLink/StillImage/StillImage.h"
#include "Diagnostics/Ui/DconCheckDialog.h"
#include "Diagnostics/Ui/TestDialog.h"
#include "Platform/Ui/DeviceChangeSource.h"
#include "Resources/CalibrationTemplates.h"
#include "Resources/DiagnosticTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Shell/Ui/MainDialog.h"
#include "ShellUiFixture.h"
#include "Support/TestEnvironment.h"
#include "Support/VirtualTime.h"

#include <QTimer>
#include <nlohmann/json.hpp>

#include <future>
#include <set>

namespace {

class AdjustmentDialogTest : public ShellUiTest {
protected:
    void SetUp() override
    {
        ShellUiTest::SetUp();
        m_dir = TestEnvironment::MakeTempDir("adjustment");
        StartLog(m_dir + "/TovikTool.log");
        // The window's intervals on the fast clock (4 s take 40 ms: the device's events come
        // within them); a quicker tick.
        SequenceLimits limits;
        limits.tickMs = 20;
        SetAdjustmentLimitsForWindows(limits);
    }
    void TearDown() override
    {
        SetAdjustmentLimitsForWindows(std::nullopt);
        m_events.reset();
        m_stillImage.reset();
        ShellUiTest::TearDown();
        StopLog();
    }

    CScanner& ConnectOperated(std::vector<std::string> faults = {})
    {
        VirtualScannerOptions options;
        options.simulatedOperator = true;
        options.reconnectDelayMs = 50;
        options.faults = std::move(faults);
        // The waits a hundred times faster than the wall clock, for the device as well;
        // the device's events still come while the window waits.
        options.clockMs = DeviceClockOf(m_clock);
        CScanner& scanner = Connect(options);
        scanner.Link().SetClock(m_clock);
        if (!Failed(StiCreateInstance(m_stillImage)) && m_stillImage)
            m_events = FeedDeviceChangesFrom(*m_stillImage);
        return scanner;
    }

    // Screenshots of the run window whenever its line changes (at most a few), named
    // prefix-1.png, prefix-2.png...
    void WatchRunWindow(Dialog& shown, const std::string& prefix = "adjustment")
    {
        if (shown.TemplateId() != IDD_ADJUSTMENT)
            return;
        m_runWindows.push_back(&shown);
        auto* timer = new QTimer(shown.Widget());
        QObject::connect(timer, &QTimer::timeout, [this, &shown, prefix] {
            const std::string text =
                shown.IsItemVisible(IDC_ADJUST_BUSY) ? "(busy)" : shown.GetItemText(IDC_ADJUST_PROGRESS);
            m_lines.push_back(text);
            if (m_shotTexts.insert(text).second && m_shotTexts.size() <= 8)
                ExpectScreenshot(shown, prefix + "-" + std::to_string(m_shotTexts.size()) + ".png");
        });
        timer->start(5);
    }

    std::string LogText() const { return TestEnvironment::ReadFile(m_dir + "/TovikTool.log"); }

    std::shared_ptr<FastClock> m_clock = std::make_shared<FastClock>(100);
    std::vector<Dialog*> m_runWindows;
    std::vector<std::string> m_lines;
    std::set<std::string> m_shotTexts;

private:
    std::string m_dir;
    std::unique_ptr<IStillImage> m_stillImage;
    std::unique_ptr<DeviceSubscription> m_events;
};

TEST_F(AdjustmentDialogTest, AllAdjustmentFromTheMainDialogRunsToItsEndAndRefreshesTheCount)
{
    CScanner& scanner = ConnectOperated();
    const uint32_t countBefore = scanner.ReadTotalCount();
    CMainDialog main(scanner, m_recorder, 4);
    std::string countShown;
    ScopedDialogShownHook hook([&](Dialog& shown) {
        if (&shown == &main) {
            main.SimulateKey("F1");
            countShown = main.GetItemText(IDC_TOTAL_COUNT);
            main.EndDialog(IDCANCEL);
        } else {
            WatchRunWindow(shown);
        }
    });
    // What the program writes meanwhile: the registration's debugger lines go to
    // standard error (and the log), nothing to standard output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ShowModalTranslated(main, IDD_MAIN);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("lOnRegist 30\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ServiceSetRegist lOffRegist 18, lOnRegist 24\n"), std::string::npos) << err;

    ASSERT_EQ(m_runWindows.size(), 1u);
    EXPECT_EQ(m_answers.Questions().size(), 0u) << m_answers.Questions().front().text;
    // The progress line went through the stages. A stage's first line may be replaced
    // within one tick (the registration page of the virtual scanner is quick): a line of
    // each stage shows. The registration, the last stage, can end within one tick of the
    // 100 ms timer altogether, and the window then closes at that tick without showing
    // its lines; they are in the log (below).
    const std::vector<std::vector<std::string>> stageLines = {
        {"Check Sensor Connected..."}, {"LED Adjustment..."}, {"DFD Adjustment"}};
    for (const auto& lines : stageLines)
        EXPECT_TRUE(std::find_first_of(m_lines.begin(), m_lines.end(), lines.begin(), lines.end()) !=
                    m_lines.end())
            << lines.front();
    // What the run stored, and the count the main dialog shows afterwards.
    EXPECT_EQ(scanner.ReadRegistData(0), (std::pair<int16_t, int16_t>(18, 24)));
    const uint32_t countAfter = scanner.ReadTotalCount();
    EXPECT_GT(countAfter, countBefore);
    EXPECT_EQ(countShown, std::to_string(countAfter));
    const std::string log = LogText();
    for (const char* line : {"Transfer Reset Command", "Detect Device Change", "Try Connect : Connect Device",
                             "Get Anapro Adjustment Event", "DFD Adjustment Start", "Regist Adjustment",
                             "Saving Regist Data...", "lOnRegist 30\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The run is one record, as "calibrate all" of the command line makes it: its values
    // and its certificate.
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"calibrate all passed"}));
    const records::OperationReport& record = m_recorder.reports[0];
    const nlohmann::json values = nlohmann::json::parse(record.measured);
    EXPECT_EQ(values["stage"], "all");
    EXPECT_EQ(values["registration"]["after"]["off"], 18);
    EXPECT_EQ(values["modes"].size(), 5u);
    EXPECT_NE(record.certificate.find("<html"), std::string::npos);
}

// The sensor part alone is recorded as the command line records "calibrate full": a
// sensor calibration's values, not a sequence's.
TEST_F(AdjustmentDialogTest, TheSensorPartAloneIsRecordedAsTheCommandLineRecordsCalibrateFull)
{
    CScanner& scanner = ConnectOperated();
    ScopedDialogShownHook hook([&](Dialog& shown) { WatchRunWindow(shown, "adjustment-sensor"); });
    RunAdjustmentSequence(scanner, m_recorder, nullptr, {.sensor = true});
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"calibrate full passed"}));
    const nlohmann::json values = nlohmann::json::parse(m_recorder.reports[0].measured);
    EXPECT_EQ(values["stage"], "full");
    EXPECT_EQ(values["modes"].size(), 5u);
    EXPECT_TRUE(values["connect_check"]["passed"]);
    EXPECT_FALSE(values.contains("stages")) << values.dump();
    EXPECT_NE(m_recorder.reports[0].certificate.find("<html"), std::string::npos);
}

TEST_F(AdjustmentDialogTest, PaperAdjustOfTheDconCheckPassesTheFilmAndShowsTheNewLight)
{
    CScanner& scanner = ConnectOperated();
    m_answers.AnswerMessageBox(IDOK); // "Please Input Film"
    m_answers.AnswerMessageBox(IDOK); // "Please Output Film"
    CDconCheckDialog dcon(scanner, m_recorder, 4);
    std::string lightShown;
    ScopedDialogShownHook hook([&](Dialog& shown) {
        if (&shown == &dcon) {
            dcon.SimulateClick(IDC_PAPER_ADJUST);
            lightShown = dcon.GetItemText(IDC_DFD_LIGHT);
            dcon.EndDialog(IDCANCEL);
        } else {
            WatchRunWindow(shown, "adjustment-film");
        }
    });
    ShowModalTranslated(dcon, IDD_DCON_CHECK);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].text, "Please Input Film");
    EXPECT_EQ(questions[0].type & MB_BUTTONMASK, MB_OKCANCEL);
    EXPECT_EQ(questions[0].caption, "TovikTool");
    EXPECT_EQ(questions[0].ownerTemplateId, IDD_ADJUSTMENT);
    EXPECT_EQ(questions[1].text, "Please Output Film");
    const int32_t light = scanner.Calibration().DfdDefaultReceiveLight();
    EXPECT_NE(light, 107);
    EXPECT_EQ(lightShown, std::to_string(light));
    ASSERT_EQ(m_recorder.Summary(), (std::vector<std::string>{"calibrate dfd passed"}));
    EXPECT_EQ(m_recorder.reports[0].arguments, (std::vector<std::string>{"dfd", "--film"}));
    EXPECT_EQ(nlohmann::json::parse(m_recorder.reports[0].measured)["double_feed"]["new_light_target"],
              light);
}

TEST_F(AdjustmentDialogTest, FunctionModeShowsTheErrorOnceAndCloses)
{
    CScanner& scanner = ConnectOperated();
    CAdjustmentDialog dialog(scanner);
    dialog.SetFunction([] { throw CCmdError("The lamp is out."); });
    ScopedDialogShownHook hook([&](Dialog& shown) { WatchRunWindow(shown, "adjustment-function"); });
    EXPECT_EQ(ShowModalTranslated(dialog, IDD_ADJUSTMENT), 1);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text, "The lamp is out.");
    EXPECT_EQ(questions[0].caption, "TovikTool");
}

TEST_F(AdjustmentDialogTest, EscapeStopsTheRunAtItsNextSafePoint)
{
    CScanner& scanner = ConnectOperated();
    CAdjustmentDialog dialog(scanner);
    dialog.SetFlags({.registration = true, .doubleFeed = true, .film = true});
    // At the film prompt the user presses Escape in the run window, then OK.
    m_answers.AnswerMessageBoxWith([&](const ScriptedUiServices::Question&) {
        dialog.SimulateKey("Escape");
        return IDOK;
    });
    EXPECT_EQ(ShowModalTranslated(dialog, IDD_ADJUSTMENT), 1);
    const SequenceRecord& r = dialog.Engine().Record();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.dfd.searchPasses, 0);
    EXPECT_FALSE(r.registration.ran);
    // The prompt, then the last message: stopped, and where the scanner is.
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].text,
              "The adjustment was stopped. The scanner runs its main firmware and is ready.");
}

// Escape while the scanner restarts into its boot program for the write-back: the run
// waits for the boot program, stops before anything is written and says where the scanner
// is; the main dialog's status line shows the boot program; "Reselect 4[sec]" of the Test
// dialog brings the main firmware back, in the same program.
TEST_F(AdjustmentDialogTest, AStopInTheRestartLeavesTheScannerReachable)
{
    CScanner& scanner = ConnectOperated();
    CMainDialog main(scanner, m_recorder, 5);
    std::string statusAfterRun, turAfterReselect;
    CAdjustmentDialog* run = nullptr;
    // Escape in the run window at the settle wait of the restart into the boot program;
    // the run waits until the window has taken it.
    m_clock->OnWait([&run](int32_t ms) {
        if (ms != 2000 || !run)
            return;
        auto taken = std::make_shared<std::promise<void>>();
        std::future<void> done = taken->get_future();
        run->PostToDialog([run, taken] {
            run->SimulateKey("Escape");
            taken->set_value();
        });
        done.wait_for(std::chrono::seconds(10));
    });
    ScopedDialogShownHook hook([&](Dialog& shown) {
        if (&shown == &main) {
            main.SimulateKey("F1");
            statusAfterRun = main.GetItemText(IDC_STATUS_LINE);
            main.SimulateClick(IDC_TEST);
            main.EndDialog(IDCANCEL);
        } else if (shown.TemplateId() == IDD_ADJUSTMENT) {
            run = static_cast<CAdjustmentDialog*>(&shown);
        } else if (shown.TemplateId() == IDD_TEST) {
            shown.SimulateClick(IDC_TEST_RESELECT4);
            shown.SimulateClick(IDC_TEST_UNIT_READY);
            turAfterReselect = shown.GetItemText(IDC_TEST_TUR_RESULT);
            shown.EndDialog(IDCANCEL);
        }
    });
    ShowModalTranslated(main, IDD_MAIN);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text.rfind("The adjustment was stopped before the flash was written", 0), 0u)
        << questions[0].text;
    EXPECT_NE(questions[0].text.find("runs its boot program"), std::string::npos) << questions[0].text;
    EXPECT_NE(statusAfterRun.find("B105"), std::string::npos) << statusAfterRun;
    EXPECT_EQ(statusAfterRun.substr(statusAfterRun.size() - 12), "Serial No : ") << statusAfterRun;
    EXPECT_EQ(turAfterReselect, "OK");
    EXPECT_FALSE(scanner.DownloadMode());
    EXPECT_FALSE(m_sim->scanner->BootProgramRunning());
}

// The faults of the paper-path adjustments and of the restart, each in the run window as
// the program opens it: its message box, nothing left half done, and the window closes.
struct WindowFault {
    const char* name;
    std::vector<std::string> faults;
    SequenceFlags flags;
    int result;
    std::string stages;
    std::vector<std::string> boxes; // prefixes, in order
};

class AdjustmentWindowFaults : public AdjustmentDialogTest,
                               public ::testing::WithParamInterface<WindowFault> {};

TEST_P(AdjustmentWindowFaults, ShowTheirMessageRestoreWhatTheyTouchedAndClose)
{
    const WindowFault& c = GetParam();
    CScanner& scanner = ConnectOperated(c.faults);
    const auto pairBefore = scanner.ReadRegistData(0);
    SequenceLimits limits;
    limits.tickMs = 20;
    limits.reconnectIntervalMs = 100;
    limits.reconnectBound = std::chrono::milliseconds(1000);
    limits.readyBound = std::chrono::milliseconds(3000);
    limits.emptyFeederBound = std::chrono::milliseconds(3000);
    limits.statusPoll = std::chrono::milliseconds(1);
    CAdjustmentDialog dialog(scanner, nullptr, limits);
    dialog.SetFlags(c.flags);
    m_answers.AnswerMessageBoxWith([](const ScriptedUiServices::Question&) { return IDOK; });
    ScopedDialogShownHook hook(
        [&](Dialog& shown) { WatchRunWindow(shown, std::string("adjustment-fault-") + c.name); });
    EXPECT_EQ(ShowModalTranslated(dialog, IDD_ADJUSTMENT), c.result);

    const SequenceRecord& r = dialog.Engine().Record();
    std::string stages;
    for (const StageOutcome& stage : r.stages)
        stages += (stages.empty() ? "" : ", ") + stage.name + (stage.passed ? " ok" : " FAILED");
    EXPECT_EQ(stages, c.stages);
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), c.boxes.size()) << (questions.empty() ? "" : questions.back().text);
    for (size_t i = 0; i < questions.size(); ++i) {
        EXPECT_EQ(questions[i].text.substr(0, c.boxes[i].size()), c.boxes[i]);
        EXPECT_EQ(questions[i].caption, "TovikTool");
        EXPECT_EQ(questions[i].ownerTemplateId, IDD_ADJUSTMENT);
    }
    if (c.result == 1) {
        // The registration pair as it was unless it was measured; motors off.
        if (!r.registration.done) {
            EXPECT_EQ(scanner.ReadRegistData(0), pairBefore);
        }
        EXPECT_EQ(scanner.ReadStatusWord() & 0x00030000u, 0u);
    }
}

const WindowFault kWindowFaults[] = {
    {"PaperJamInTheRegistrationPage",
     {"paper-jam"},
     {.registration = true},
     1,
     "registration FAILED",
     {"Paper jammed in scanner"}},
    {"CoverOpenInTheLightSearch",
     {"cover-open-on-dfd=20"},
     {.doubleFeed = true},
     1,
     "double feed FAILED",
     {" Cover Open."}},
    {"EmptyFeederAtThePaperWait",
     {"empty-feeder"},
     {.doubleFeed = true},
     1,
     "double feed FAILED",
     {"Not Paper"}},
    {"SlowReconnect",
     {"slow-reconnect=600"},
     {.sensor = true},
     1,
     "connect check ok, sensor adjustment ok, reconnect ok",
     {}},
    {"NoReconnect",
     {"no-reconnect=reset"},
     {.sensor = true, .registration = true, .doubleFeed = true},
     0,
     "connect check ok, sensor adjustment ok, reconnect FAILED",
     {"The scanner did not come back after the reset within 1 s. No scanner was found. The scanner is not "
      "connected."}},
    {"DeadPixel",
     {"dead-pixel=1000"},
     {.sensor = true, .registration = true, .doubleFeed = true},
     1,
     "connect check FAILED",
     {"Image sensor connect check error."}},
};

INSTANTIATE_TEST_SUITE_P(Table, AdjustmentWindowFaults, ::testing::ValuesIn(kWindowFaults),
                         [](const ::testing::TestParamInfo<WindowFault>& info) { return info.param.name; });

} // namespace

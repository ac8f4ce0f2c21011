// The adjustment sequence on the virtual scanner with its simulated operator, driven by the
// window-less loop: every stage, the faults and what each of them leaves behind.
#include "Calibration/VirtualCalibrationFixture.h"

#include "Base/Paths.h"
#include "Calibration/AdjustmentSequence.h"
#include "Calibration/CalibrationCertificate.h"
#include "Calibration/PageImage.h"
#include "Calibration/SequenceLoop.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/ScannerRestart.h"
#include "SimLink/EscapeServer.h"

#include <atomic>
#include <mutex>

namespace {

// The device and the run on a virtual clock: the sequence's fixed waits pass at once.
class Sequence : public VirtualCalibration {
protected:
    void StartDevice(std::vector<std::string> faults = {}, std::shared_ptr<HostClock> clock = {})
    {
        VirtualScannerOptions options;
        options.simulatedOperator = true;
        options.faults = std::move(faults);
        Start(options, std::move(clock));
    }

    // The bounds and intervals as the window has them; only the tick is quicker (it is
    // real time).
    static SequenceLimits FastLimits()
    {
        SequenceLimits limits;
        limits.tickMs = 20;
        return limits;
    }

    // The window-less loop, noting when the busy bar shows.
    class Loop : public SequenceLoop {
    public:
        using SequenceLoop::SequenceLoop;
        void ShowBusy(bool busy) override { busyShown.push_back(busy); }
        std::vector<bool> busyShown;
    };

    // Runs the sequence; every message box is answered OK and noted.
    int Run(const SequenceFlags& flags, SequenceLimits limits = FastLimits())
    {
        Loop loop(
            [this](const std::string& text, RunBox) {
                std::lock_guard lock(m_mutex);
                boxes.push_back(text);
                return RunAnswer::Ok;
            },
            [this](const std::string& text) { progress.push_back(text); });
        engine = std::make_unique<AdjustmentSequence>(*scanner, loop, limits);
        engine->SetFlags(flags);
        const int result = loop.Run(*engine);
        busyShown = loop.busyShown;
        return result;
    }

    std::string Stages() const
    {
        std::string s;
        for (const StageOutcome& stage : engine->Record().stages)
            s += (s.empty() ? "" : ", ") + stage.name + (stage.passed ? " ok" : " FAILED");
        return s;
    }

    std::unique_ptr<AdjustmentSequence> engine;
    std::vector<std::string> boxes;
    std::vector<std::string> progress;
    std::vector<bool> busyShown;

private:
    std::mutex m_mutex;
};

SequenceFlags All()
{
    return {true, true, true, false, false};
}
SequenceFlags Regist()
{
    return {false, true, false, false, false};
}
SequenceFlags Dfd(bool film = false)
{
    return {false, false, true, film, false};
}

TEST_F(Sequence, AllAdjustmentRunsEveryStageInOrderAndStoresTheValues)
{
    StartDevice();
    ASSERT_EQ(Run(All()), 1);
    const SequenceRecord& r = engine->Record();
    EXPECT_TRUE(r.Passed()) << r.error;
    EXPECT_EQ(Stages(),
              "connect check ok, sensor adjustment ok, reconnect ok, double feed ok, registration ok");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // Registration against the page geometry of the device.
    EXPECT_EQ(r.registration.off, 18);
    EXPECT_EQ(r.registration.on, 24);
    EXPECT_EQ(scanner->ReadRegistData(0), (std::pair<int16_t, int16_t>(18, 24)));
    // Double feed on paper: 200 - 0.6 DA = 107 within 2 at DA 154..158, the thickness target
    // converges to 128 (the device reads level + 128 - target).
    EXPECT_GE(r.dfd.driveLevel, 150);
    EXPECT_LE(r.dfd.driveLevel, 160);
    EXPECT_NEAR(r.dfd.finalTarget, 128, 3);
    ASSERT_FALSE(r.dfd.readings.empty());
    EXPECT_NEAR(r.dfd.readings.back(), 107, 2);
    ByteBuffer dfd;
    scanner->ReadDfdData(dfd);
    EXPECT_EQ(dfd.GetWord(2), 150 * 107);
    EXPECT_EQ(dfd.GetWord(6), r.dfd.finalTarget);
    EXPECT_EQ(scanner->Calibration().DfdDefaultReceiveLight(), 107);
    // The Part's log lines in order.
    const std::string log = LogText();
    EXPECT_NE(log.find("ReTryConnectProcCore"), std::string::npos);
    size_t at = 0;
    // (The device change after the reset comes in real time, after the virtual one has
    // passed: ResetAndDeviceChangeInTheirOrder looks at it.)
    for (const char* line :
         {"Sensor Adjustment Start...", "Begin Thread : ReTryConnectProc", "Wait Anapro Adjustment",
          "Transfer Reset Command", "Try Connect : Connect Device", "Get ResetEnableEvent",
          "Anapro Adjustment End", "Get Anapro Adjustment Event", "DFD Adjustment Start", "  DFDPaperFeedIn ",
          "  Diff --- Targget 107", "  DFDPaperFeedOut ", "DFD Adjustment\r\n", "Regist Adjustment\r\n",
          "Saving Regist Data..."}) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line;
        at = next;
    }
    // The reconnect thread's readiness reads: 129 in a row with inquiry before each.
    const Trace sent = Sent();
    size_t readiness = 0;
    for (size_t i = 0; i + 1 < sent.Size(); ++i)
        if (sent[i].cdb == "12 00 00 00 30 00" && sent[i + 1].name == "STATUS WORD")
            ++readiness;
    EXPECT_EQ(readiness, 129u);
    // The busy bar in place of the line while the scanner became ready.
    EXPECT_EQ(busyShown, (std::vector<bool>{false, true, false}));
    // While the scanner restarts the line says so, then "Wait ..." while it gets ready.
    const auto restart = std::find(progress.begin(), progress.end(), "Waiting for the scanner to restart...");
    EXPECT_NE(restart, progress.end());
    EXPECT_NE(std::find(restart, progress.end(), "Wait ..."), progress.end());
}

TEST_F(Sequence, SensorSequenceTwiceOnTheSameScanner)
{
    StartDevice();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Run({.sensor = true}), 1);
        EXPECT_EQ(Stages(), "connect check ok, sensor adjustment ok, reconnect ok");
        const CalibrationRecord& r = engine->SensorRecord();
        EXPECT_TRUE(r.Passed()) << r.error;
        ASSERT_EQ(r.connectChecks.size(), 2u);
        EXPECT_TRUE(r.connectChecks[0].passed && r.connectChecks[1].passed);
        ASSERT_EQ(r.modes.size(), 5u);
        EXPECT_EQ(r.modes[0].Name(), "gray100");
        EXPECT_EQ(r.modes[4].Name(), "color200");
        for (const ModeResult& m : r.modes) {
            EXPECT_EQ(m.error, "");
            EXPECT_TRUE(m.ledsDone && m.anaproDone && m.levelsDone);
            EXPECT_EQ(m.checks.size(), m.samplesPerPixel == 1 ? 4u : 8u);
            EXPECT_GT(m.white[0].mean, m.black[0].mean + 2000);
            EXPECT_EQ(m.shading[1].size(), m.blackLine[1].size());
        }
        EXPECT_TRUE(r.writeBackRan && r.writeBackDone);
        EXPECT_EQ(r.dataFileBytes, 76832u);
        EXPECT_TRUE(r.reconnectRan && r.reconnectDone);
        EXPECT_NE(r.serialNumber, "");
        // Back in the main firmware, with the stored file in flash.
        EXPECT_FALSE(scanner->DownloadMode());
        EXPECT_TRUE(scanner->MainFirmware());
        const std::string file = TestEnvironment::ReadFile(Paths::TempDirectory() + "TovikData.dat");
        CMemoryBlock flash(0x80000, nullptr, uint32_t(file.size()));
        scanner->ReadFlash(flash);
        EXPECT_EQ(std::string(flash.Bytes().begin(), flash.Bytes().end()), file);
    }
    EXPECT_EQ(Sent().Count("BOOT"), 2u); // one boot and one reset per run
    EXPECT_EQ(Sent().Count("RESET"), 2u);

    // The certificate of the run, kept in the build tree for a look in a browser.
    const CalibrationRecord& r = engine->SensorRecord();
    const std::string html = CalibrationCertificateHtml(r);
    TestEnvironment::WriteFile(std::string(TOVIK_BINARY_DIR) + "/calibration-certificate.html", html);
    EXPECT_NE(html.find(r.serialNumber), std::string::npos);
    size_t svgs = 0;
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1))
        ++svgs;
    EXPECT_EQ(svgs, 5u * 2 * 3); // per mode and side: black, white, shading coefficients
    EXPECT_EQ(html.find("FAIL"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(Sequence, FilmAdjustmentFindsItsOwnLightTarget)
{
    StartDevice();
    ASSERT_EQ(Run(Dfd(true)), 1);
    const SequenceRecord& r = engine->Record();
    EXPECT_TRUE(r.Passed()) << r.error;
    EXPECT_EQ(boxes, (std::vector<std::string>{"Please Input Film", "Please Output Film"}));
    ASSERT_EQ(r.dfd.readings.size(), 10u);
    // Through the film 1.2 x (200 - 0.6 DA) = 107: DA about 185, free air 1.8 x 89 = 160,
    // target 0.95 x 160 = 152, film readings 107 + 128 - 152 = 83.
    EXPECT_NEAR(r.dfd.driveLevel, 185, 3);
    EXPECT_NEAR(r.dfd.initialTarget, 152, 3);
    EXPECT_NEAR(r.dfd.newLightTarget, 83, 3);
    EXPECT_EQ(scanner->Calibration().DfdDefaultReceiveLight(), r.dfd.newLightTarget);
    EXPECT_NE(LogText().find("  Target AD Data : " + std::to_string(r.dfd.newLightTarget)),
              std::string::npos);
    // Nothing of it reaches the settings file.
    scanner->WriteBackCalibrationSettings();
    EXPECT_EQ(TestEnvironment::ReadFile(Dir() + "/toviktool.toml").find("DFD Default Receive Light"),
              std::string::npos);
}

// The double-feed adjustment has the operator take the sheets out of the tray; however
// many pages follow on the same device, each gets its sheet (the scanned ones go round).
TEST_F(Sequence, TwentyPageScansAfterTheDoubleFeedAdjustmentEachGetASheet)
{
    StartDevice();
    ASSERT_EQ(Run(Dfd()), 1);
    ASSERT_TRUE(engine->Record().Passed()) << engine->Record().error;
    scanner->SetResolutions(100, 100);
    CSetting& settings = scanner->Settings();
    settings.m_SensorPath = 16;
    settings.m_duplex = 0;
    settings.m_fullLength = 0;
    for (int job = 0; job < 20; ++job) {
        SCOPED_TRACE(job);
        PageImage page;
        ASSERT_NO_THROW(scanner->ScanPage(page));
        EXPECT_GT(page.lines, 100);
    }
}

TEST_F(Sequence, APageThatFailsLeavesTheRecordWithTheTargetTheScannerHolds)
{
    StartDevice({"paper-jam"}); // the light search feeds no page; the thickness pages jam
    ASSERT_EQ(Run(Dfd()), 1);
    EXPECT_EQ(Stages(), "double feed FAILED");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("Paper jammed in scanner", 0), 0u) << boxes[0];
    const DfdRecord& d = engine->Record().dfd;
    EXPECT_GT(d.driveLevel, 0);
    EXPECT_GT(d.initialTarget, 0);
    ByteBuffer dfd;
    scanner->ReadDfdData(dfd);
    EXPECT_EQ(d.finalTarget, dfd.GetWord(6));
}

TEST_F(Sequence, CancelAtAFilmPromptEndsTheAdjustmentQuietly)
{
    StartDevice();
    SequenceLoop loop([this](const std::string& text, RunBox) {
        boxes.push_back(text);
        return RunAnswer::Cancel;
    });
    engine = std::make_unique<AdjustmentSequence>(*scanner, loop, FastLimits());
    engine->SetFlags(Dfd(true));
    EXPECT_EQ(loop.Run(*engine), 1);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Please Input Film"}));
    EXPECT_EQ(Sent().Count("WRITE DOUBLE-FEED DRIVE"), 0u); // no light search
    EXPECT_EQ(Stages(), "double feed FAILED");
}

// The virtual scanner behind a device that a test changes command by command: everything
// but Execute goes to the scanner as it is.
class FrontOfTheVirtualScanner : public EscapeDevice {
public:
    explicit FrontOfTheVirtualScanner(VirtualScanner& scanner) : m_inner(MakeVirtualScannerDevice(scanner)) {}
    bool Present() const override { return m_inner->Present(); }
    uint64_t Generation() const override { return m_inner->Generation(); }
    std::string FriendlyName() const override { return m_inner->FriendlyName(); }
    std::string InternalName() const override { return m_inner->InternalName(); }
    int AddPresenceListener(std::function<void(bool)> listener) override
    {
        return m_inner->AddPresenceListener(std::move(listener));
    }
    void RemovePresenceListener(int id) override { m_inner->RemovePresenceListener(id); }
    bool Claim(uint32_t timeoutMs) override { return m_inner->Claim(timeoutMs); }
    void Release() override { m_inner->Release(); }

protected:
    std::shared_ptr<EscapeDevice> m_inner;
};

// After its reset the scanner comes back, but every inquiry fails: each attempt to connect
// is an error, and the 17th ends the run with "Unknown Error".
class InquiryFailsAfterReset : public FrontOfTheVirtualScanner {
public:
    using FrontOfTheVirtualScanner::FrontOfTheVirtualScanner;
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        if (cdbLength == 10 && cdb[0] == 0xFF && cdb[2] == 0xC7)
            m_reset = true;
        if (m_reset && cdb[0] == 0x12) {
            ScsiResult failed;
            failed.checkCondition = true;
            failed.sense = {0x70, 0, 4, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x44, 0x00};
            return failed;
        }
        return m_inner->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }

private:
    std::atomic<bool> m_reset{false};
};

TEST_F(Sequence, SeventeenFailedReconnectsEndWithUnknownError)
{
    StartDevice();
    UseEscapeServer(std::make_shared<EscapeServer>(std::make_shared<InquiryFailsAfterReset>(*device)));
    scanner->Close();
    ASSERT_TRUE(scanner->OpenScanner(0));
    EXPECT_EQ(Run({.sensor = true}), 0);
    EXPECT_EQ(boxes, std::vector<std::string>{"Unknown Error"});
    EXPECT_EQ(Stages(), "connect check ok, sensor adjustment ok, reconnect FAILED");
    const std::string log = LogText();
    size_t retries = 0;
    for (size_t at = log.find("Try Connect : Error Retry"); at != std::string::npos;
         at = log.find("Try Connect : Error Retry", at + 1))
        ++retries;
    EXPECT_EQ(retries, 17u);
}

// The first device change after the reset starts the wait for the scanner over: the
// attempt to connect comes a whole interval after it (here on a clock 100 times faster
// than real time, so that the device's events come while the run waits).
TEST_F(Sequence, ResetAndDeviceChangeInTheirOrder)
{
    StartDevice({}, std::make_shared<FastClock>(100));
    ASSERT_EQ(Run({.sensor = true}), 1);
    size_t at = 0;
    const std::string log = LogText();
    for (const char* line :
         {"Wait Anapro Adjustment", "Transfer Reset Command", "Detect Device Change",
          "Try Connect : Connect Device", "Get ResetEnableEvent", "Get Anapro Adjustment Event"}) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line;
        at = next;
    }
    EXPECT_EQ(log.find("Try Connect : No Device"), std::string::npos);
}

// A stop at each stage of "&All Adjustment": the run stops at the next safe point, its last
// message says what the scanner runs, and the scanner is connected and answers (after a
// restart, when the run ended in the boot program). A stop asked for at a wait of the
// clock comes on the run's own thread, so where it lands is known; one asked for when a
// progress line shows may come a stage later, and the message must match what it found.
struct StopCase {
    const char* name;
    const char* line; // the stop is asked for when this progress line shows, or
    int waitMs;       // at the start of the first wait of this length
    // Where a stop at a wait is taken: the scanner left in its boot program, flash written.
    bool bootProgram;
    bool flashWritten;
};

class StopAtEachStage : public Sequence, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAtEachStage, LeavesTheScannerConnectedAndSaysWhereItIs)
{
    const StopCase& c = GetParam();
    StartDevice();
    std::atomic<bool> asked{false};
    OnWait([this, &c, &asked](int32_t ms) {
        if (ms == c.waitMs && !asked.exchange(true))
            engine->RequestStop();
    });
    Loop loop(
        [this](const std::string& text, RunBox) {
            boxes.push_back(text);
            return RunAnswer::Ok;
        },
        [this, &c, &asked](const std::string& text) {
            progress.push_back(text);
            if (c.line && text == c.line && !asked.exchange(true))
                engine->RequestStop();
        });
    SequenceLimits limits = FastLimits();
    limits.reconnectIntervalMs = 3000; // a wait of its own length
    engine = std::make_unique<AdjustmentSequence>(*scanner, loop, limits);
    engine->SetFlags(All());
    const int result = loop.Run(*engine);
    ASSERT_TRUE(asked.load());
    EXPECT_EQ(result, 1);
    const SequenceRecord& r = engine->Record();
    EXPECT_TRUE(r.stopped);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), r.error);
    const bool written = Sent().Count("WRITE FLASH") != 0;
    const bool boot = device->BootProgramRunning();
    if (!c.line) {
        EXPECT_EQ(boot, c.bootProgram);
        EXPECT_EQ(written, c.flashWritten);
    }
    EXPECT_FALSE(boot && written); // never in the boot program with the flash written
    EXPECT_EQ(r.error.find("The calibration was stored in the flash.") != std::string::npos, written)
        << r.error;
    EXPECT_EQ(r.error.find("The adjustment was stopped before the flash was written") == 0, boot) << r.error;
    EXPECT_TRUE(scanner->Connected());
    EXPECT_EQ(scanner->DownloadMode(), boot);
    const std::string state = boot ? AdjustmentRun::BootProgramState()
                                   : std::string("The scanner runs its main firmware and is ready.");
    EXPECT_NE(r.error.find(state), std::string::npos) << r.error;
    // The scanner is used again: restarted when it is in its boot program, then asked.
    if (boot)
        RestartScanner(*scanner, RestartInto::MainFirmware);
    EXPECT_FALSE(scanner->DownloadMode());
    EXPECT_TRUE(scanner->TestUnitReadyQuiet());
    EXPECT_NE(scanner->ReadSerialNumber(), "");
}

const StopCase kStopCases[] = {
    {"ConnectCheck", "Check Sensor Connected...", 0, false, false},
    {"Led", "LED Adjustment...", 0, false, false},
    {"Anapro", "Anapro Adjustment...", 0, false, false},
    {"Bit", "Bit Adjustment...", 0, false, false},
    {"BootProgramRestart", nullptr, 2000, true, false},
    {"FlashReadBack", nullptr, 4000, false, true},
    {"ResetAfterTheWriteBack", nullptr, 3000, false, true},
    {"Readiness", "Wait ...", 0, false, true},
    {"DoubleFeed", "DFD Adjustment", 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Stages, StopAtEachStage, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// After its reset the scanner answers the first status read of the readiness wait with a
// check condition of the given ASC (sense key 3).
class StatusReadFailsAfterReset : public FrontOfTheVirtualScanner {
public:
    StatusReadFailsAfterReset(VirtualScanner& scanner, uint8_t asc)
        : FrontOfTheVirtualScanner(scanner), m_asc(asc)
    {
    }
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        if (cdbLength == 10 && cdb[0] == 0xFF && cdb[2] == 0xC7)
            m_reset = true;
        if (m_reset && cdbLength == 10 && cdb[0] == 0xFF && cdb[2] == 0x52 && !m_failed.exchange(true)) {
            ScsiResult failed;
            failed.checkCondition = true;
            failed.sense = Sense();
            m_senseDue = true;
            return failed;
        }
        if (cdb[0] == 0x03 && m_senseDue.exchange(false)) { // the host asks for the sense
            ScsiResult sense;
            const auto bytes = Sense();
            sense.dataIn.assign(bytes.begin(), bytes.begin() + std::min<size_t>(dataInLength, bytes.size()));
            return sense;
        }
        return m_inner->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }

private:
    std::array<uint8_t, 18> Sense() const
    {
        return {0x70, 0, 3, 0, 0, 0, 0, 10, 0, 0, 0, 0, m_asc, 0x00, 0, 0, 0, 0};
    }

    uint8_t m_asc;
    std::atomic<bool> m_reset{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_senseDue{false};
};

class ReadinessErrors : public Sequence, public ::testing::WithParamInterface<uint8_t> {};

// An empty feeder (ASC 0x3A) is what the wait expects; any other error is asked about with
// Retry and Cancel, and the sequence goes on either way.
TEST_P(ReadinessErrors, AskRetryCancelUnlessTheFeederIsEmptyAndTheSequenceGoesOn)
{
    const uint8_t asc = GetParam();
    StartDevice();
    UseEscapeServer(
        std::make_shared<EscapeServer>(std::make_shared<StatusReadFailsAfterReset>(*device, asc)));
    scanner->Close();
    ASSERT_TRUE(scanner->OpenScanner(0));
    std::vector<RunBox> kinds;
    Loop loop([&](const std::string& text, RunBox kind) {
        boxes.push_back(text);
        kinds.push_back(kind);
        return RunAnswer::Cancel;
    });
    engine = std::make_unique<AdjustmentSequence>(*scanner, loop, FastLimits());
    engine->SetFlags({.sensor = true, .registration = true});
    EXPECT_EQ(loop.Run(*engine), 1);
    EXPECT_EQ(Stages(), "connect check ok, sensor adjustment ok, reconnect ok, registration ok");
    if (asc == 0x3A) {
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    } else {
        EXPECT_EQ(boxes, std::vector<std::string>{"Paper jammed in scanner; clear paper and continue."});
        EXPECT_EQ(kinds, std::vector<RunBox>{RunBox::RetryCancel});
    }
    // The wait's end writes the parameter block all the same.
    EXPECT_EQ(Sent().CountStartingWith("E9 00 00 00 00 03"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Asc, ReadinessErrors, ::testing::Values(uint8_t(0x3A), uint8_t(0x80)));

struct SequenceFaultCase {
    const char* name;
    std::vector<std::string> faults;
    SequenceFlags flags;
    int result;
    std::string stages;
    std::vector<std::string> boxes; // message boxes, in order (prefixes)
    const char* log = "";           // a line the log must hold
};

class SequenceFaults : public Sequence, public ::testing::WithParamInterface<SequenceFaultCase> {};

TEST_P(SequenceFaults, EndsWithItsMessageAndLeavesNothingHalfDone)
{
    const SequenceFaultCase& c = GetParam();
    StartDevice(c.faults);
    const auto before = scanner->ReadRegistData(0);
    EXPECT_EQ(Run(c.flags), c.result);
    EXPECT_EQ(Stages(), c.stages);
    ASSERT_EQ(boxes.size(), c.boxes.size()) << (boxes.empty() ? "" : boxes.back());
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i].substr(0, c.boxes[i].size()), c.boxes[i]);
    EXPECT_NE(LogText().find(c.log), std::string::npos) << c.log;
    // No motor left running, the registration pair untouched unless it was measured (a
    // scanner that did not come back has nothing to ask).
    if (c.result == 1) {
        if (!engine->Record().registration.done) {
            EXPECT_EQ(scanner->ReadRegistData(0), before);
        }
        EXPECT_EQ(scanner->ReadStatusWord() & 0x00030000u, 0u);
    }
}

const SequenceFaultCase kFaultCases[] = {
    {"PaperJamInTheRegistrationPage",
     {"paper-jam"},
     Regist(),
     1,
     "registration FAILED",
     {"Paper jammed in scanner"}},
    {"CoverOpenInTheLightSearch", {"cover-open-on-dfd=20"}, Dfd(), 1, "double feed FAILED", {" Cover Open."}},
    {"EmptyFeederAtThePaperWait", {"empty-feeder"}, Dfd(), 1, "double feed FAILED", {"Not Paper"}},
    {"SlowReconnect",
     {"slow-reconnect=6000"}, // back after the first attempt, 4 s after the reset
     {true, false, false, false, false},
     1,
     "connect check ok, sensor adjustment ok, reconnect ok",
     {},
     "Try Connect : No Device\r\n"},
    {"NoReconnect",
     {"no-reconnect=reset"},
     All(),
     0,
     "connect check ok, sensor adjustment ok, reconnect FAILED",
     {"The scanner did not come back after the reset within 180 s. No scanner was found. The scanner is not "
      "connected."},
     "Try Connect : No Device, giving up"},
    {"DeadPixel",
     {"dead-pixel=1000"},
     All(),
     1,
     "connect check FAILED",
     {"Image sensor connect check error."}},
};

INSTANTIATE_TEST_SUITE_P(Table, SequenceFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<SequenceFaultCase>& info) {
                             return info.param.name;
                         });

} // namespace

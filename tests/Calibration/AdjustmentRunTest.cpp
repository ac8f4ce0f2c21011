// The adjustment run on the virtual scanner: the sensor sequence from the connect check to
// the reconnection, twice on the same scanner, and its stops and failures.
#include "Calibration/VirtualCalibrationFixture.h"

#include "Calibration/AdjustmentRun.h"
#include "Calibration/CalibrationCertificate.h"
#include "Firmware/MemoryBlock.h"
#include "Platform/Paths.h"

#include <atomic>

namespace {

class ScriptedHost : public AdjustmentRunHost {
public:
    void ShowProgress(const std::string& text) override { progress.push_back(text); }
    void AskRetryCancel(const std::string& text) override { questions.push_back(text); }
    bool StopRequested() override { return ++stopQueries > stopAfter || stopNow.load(); }
    void WaitForDevice(std::chrono::milliseconds) override
    {
        ++waits;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> progress;
    std::vector<std::string> questions;
    int stopAfter = 1 << 30;
    std::atomic<bool> stopNow{false};
    int stopQueries = 0;
    int waits = 0;
};

class AdjustmentRunOnVirtualScanner : public VirtualCalibration {
protected:
    void StartRun(VirtualScannerOptions options = {})
    {
        Start(options);
        run = std::make_unique<AdjustmentRun>(*scanner, host);
        AdjustmentRun::ReconnectPolicy policy;
        policy.retry = std::chrono::milliseconds(10);
        policy.bound = std::chrono::milliseconds(5000);
        run->SetReconnectPolicy(policy);
    }
    ScriptedHost host;
    std::unique_ptr<AdjustmentRun> run;
};

TEST_F(AdjustmentRunOnVirtualScanner, SensorSequenceTwiceOnTheSameScanner)
{
    StartRun();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run = std::make_unique<AdjustmentRun>(*scanner, host);
        AdjustmentRun::ReconnectPolicy policy;
        policy.retry = std::chrono::milliseconds(10);
        run->SetReconnectPolicy(policy);
        ASSERT_NO_THROW(run->Run(AdjustmentRun::Stage::Full));
        const CalibrationRecord& r = run->Record();
        EXPECT_TRUE(r.Passed()) << r.error;
        EXPECT_TRUE(r.connectCheckRan);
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
            EXPECT_GT(m.seconds, 0);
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
    EXPECT_EQ(CountBlocks("FF 00 C7"), 2u); // one reset per run
    const std::string log = LogText();
    for (const char* line : {"Begin Thread : ReTryConnectProc\r\n", "Transfer Reset Command\r\n",
                             "Try Connect : Connect Device\r\n", "Anapro Adjustment End\r\n",
                             "Get Anapro Adjustment Event\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The run's own lines, per run: twice the connect check's (as the dialog sets it), then
    // the wait for the scanner after its reset, which is the last.
    const std::vector<std::string> perRun = {"Check Sensor Connected...", "Check Sensor Connected...", "Wait ..."};
    std::vector<std::string> expected = perRun;
    expected.insert(expected.end(), perRun.begin(), perRun.end());
    EXPECT_EQ(host.progress, expected);
    EXPECT_TRUE(host.questions.empty());
    // 129 readiness polls after each reset: inquiry and status word each.
    EXPECT_GE(CountBlocks("FF 00 52"), 2u * 129);

    // The certificate of the run, kept in the build tree for a look in a browser.
    const std::string html = CalibrationCertificateHtml(run->Record());
    TestEnvironment::WriteFile(std::string(TOVIK_BINARY_DIR) + "/calibration-certificate.html", html);
    EXPECT_NE(html.find(run->Record().serialNumber), std::string::npos);
    size_t svgs = 0;
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1))
        ++svgs;
    EXPECT_EQ(svgs, 5u * 2 * 3); // per mode and side: black, white, shading coefficients
    EXPECT_EQ(html.find("FAIL"), std::string::npos);
    EXPECT_NE(html.find("color200"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(CalibrationCertificate, TextsFromTheScannerAreEscapedAndFailuresShown)
{
    CalibrationRecord r;
    r.identification = "NORVALE <script>alert(1)</script>";
    r.serialNumber = "A&B\"";
    r.error = "White Level Error - Front";
    ModeResult m;
    m.samplesPerPixel = 1;
    m.resolution = 100;
    m.error = r.error;
    m.checks = {{"white front", false, 20, 3000}};
    r.modes.push_back(m);
    const std::string html = CalibrationCertificateHtml(r);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("A&amp;B&quot;"), std::string::npos);
    EXPECT_NE(html.find("FAIL"), std::string::npos);
    EXPECT_NE(html.find("White Level Error - Front"), std::string::npos);
}

TEST_F(AdjustmentRunOnVirtualScanner, StopAtASafePointWritesNothing)
{
    StartRun();
    host.stopAfter = 3; // after the first mode's LED adjustment
    EXPECT_THROW(run->Run(AdjustmentRun::Stage::Full), AdjustmentRunStopped);
    const CalibrationRecord& r = run->Record();
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.writeBackRan);
    ASSERT_FALSE(r.modes.empty());
    EXPECT_NE(r.modes.back().error, "");
    // What the mode found before the stop stays in the record.
    EXPECT_TRUE(r.modes.back().ledsDone && r.modes.back().anaproDone);
    EXPECT_GT(r.modes.back().leds.Front.Green, 1);
    EXPECT_EQ(CountBlocks("FF 00 65"), 0u);
    EXPECT_EQ(CountBlocks("2D"), 0u);
    EXPECT_FALSE(scanner->DownloadMode());
}

// The scanner does not come back in its boot program after the write-back's boot command:
// a stop request ends the wait at once, before anything reaches the flash, and says where
// the scanner is left.
TEST_F(AdjustmentRunOnVirtualScanner, StopWhileWaitingForTheBootProgram)
{
    VirtualScannerOptions options;
    options.faults = {"no-reconnect"};
    StartRun(options);
    scanner->CalibrationData().m_reconnectBoundMs = 20000;
    // The boot command's wait comes just before the reconnect.
    scanner->CalibrationData().m_wait = [this](int32_t ms) {
        if (ms == 2000)
            host.stopNow = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms > 250 ? 5 : ms));
    };
    try {
        run->Run(AdjustmentRun::Stage::Full);
        ADD_FAILURE() << "no error";
    } catch (const AdjustmentRunStopped& e) {
        EXPECT_NE(std::string(e.what()).find("left in its boot program"), std::string::npos) << e.what();
    } catch (const CCmdError& e) {
        ADD_FAILURE() << e.ErrorText();
    }
    EXPECT_TRUE(run->Record().stopped);
    EXPECT_TRUE(run->Record().writeBackRan);
    EXPECT_FALSE(run->Record().writeBackDone);
    EXPECT_EQ(CountBlocks("2D"), 0u);
}

TEST_F(AdjustmentRunOnVirtualScanner, FailedConnectCheckEndsTheRunBeforeAnyMode)
{
    VirtualScannerOptions options;
    options.faults = {"weak-led=front-green"};
    StartRun(options);
    EXPECT_THROW(run->Run(AdjustmentRun::Stage::Full), CCmdError);
    const CalibrationRecord& r = run->Record();
    EXPECT_EQ(r.error, "Image sensor connect check error.\n Please check connector and shading paper.");
    EXPECT_FALSE(r.Passed());
    EXPECT_TRUE(r.modes.empty());
    ASSERT_FALSE(r.connectChecks.empty());
    EXPECT_FALSE(r.connectChecks.back().passed);
    EXPECT_FALSE(r.writeBackRan);
}

TEST_F(AdjustmentRunOnVirtualScanner, FailedModeIsRecordedWithItsError)
{
    VirtualScannerOptions options;
    options.faults = {"low-black-floor=front"};
    StartRun(options);
    EXPECT_THROW(run->Run(AdjustmentRun::Stage::Full), CCmdError);
    const CalibrationRecord& r = run->Record();
    EXPECT_EQ(r.error, "Adjustment failed.");
    ASSERT_EQ(r.modes.size(), 1u);
    EXPECT_EQ(r.modes[0].error, "Adjustment failed.");
    EXPECT_FALSE(r.modes[0].levelsDone);
    EXPECT_FALSE(r.writeBackRan);
    EXPECT_EQ(CountBlocks("FF 00 65"), 0u);
}

TEST_F(AdjustmentRunOnVirtualScanner, FailedModeKeepsWhatItsEarlierStagesFound)
{
    VirtualScannerOptions options;
    options.faults = {"weak-led=back-red"};
    StartRun(options);
    scanner->SetCalibrationMode(3, 12, 100);
    EXPECT_THROW(run->Run(AdjustmentRun::Stage::Sensor), CCmdError);
    const CalibrationRecord& r = run->Record();
    ASSERT_EQ(r.modes.size(), 1u);
    const ModeResult& m = r.modes[0];
    EXPECT_EQ(m.error, "White Level Error - Back");
    // The LED and anapro stages passed: their values are the diagnosis of the unit.
    ASSERT_TRUE(m.ledsDone && m.anaproDone);
    EXPECT_EQ(m.leds.Back.Red, 8191);
    EXPECT_EQ(m.leds.Back.OppositeRed, 8191);
    EXPECT_LT(m.leds.Front.Red, 8191);
    EXPECT_GE(m.gain.Channel(2), 35);
    EXPECT_FALSE(m.levelsDone);
    ASSERT_FALSE(m.checks.empty());
    EXPECT_FALSE(m.checks.back().passed);
}

TEST_F(AdjustmentRunOnVirtualScanner, SingleStagesRecordWhatTheyFound)
{
    StartRun();
    scanner->SetCalibrationMode(3, 12, 100);
    run->Run(AdjustmentRun::Stage::Led);
    run->Run(AdjustmentRun::Stage::Anapro);
    run->Run(AdjustmentRun::Stage::Bit);
    const CalibrationRecord& r = run->Record();
    ASSERT_EQ(r.modes.size(), 3u);
    EXPECT_TRUE(r.modes[0].ledsDone && !r.modes[0].anaproDone);
    EXPECT_GT(r.modes[0].leds.Back.Green, 1);
    EXPECT_TRUE(r.modes[1].anaproDone);
    EXPECT_GE(r.modes[1].gain.Channel(1), 35);
    EXPECT_TRUE(r.modes[2].levelsDone);
    EXPECT_EQ(r.modes[2].checks.size(), 8u);
    EXPECT_FALSE(r.connectCheckRan);
    EXPECT_FALSE(r.writeBackRan);
}

TEST_F(AdjustmentRunOnVirtualScanner, ScannerThatStaysAwayAfterTheReset)
{
    VirtualScannerOptions options;
    options.faults = {"no-reconnect"};
    StartRun(options);
    AdjustmentRun::ReconnectPolicy policy;
    policy.retry = std::chrono::milliseconds(10);
    policy.bound = std::chrono::milliseconds(200);
    run->SetReconnectPolicy(policy);
    try {
        run->ResetAndReconnect();
        FAIL() << "no error";
    } catch (const CCmdError& e) {
        EXPECT_NE(e.ErrorText().find("did not come back after the reset"), std::string::npos) << e.ErrorText();
    }
    EXPECT_GT(host.waits, 1);
    EXPECT_FALSE(run->Record().reconnectDone);
}

} // namespace

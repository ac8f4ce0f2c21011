// The adjustment run on the virtual scanner: the sensor stages, their stops and failures, and
// the calibration certificate. (The whole sensor sequence with its reset and reconnection
// runs in the adjustment sequence's tests.)
#include "Calibration/VirtualCalibrationFixture.h"

#include "Calibration/AdjustmentRun.h"
#include "Calibration/CalibrationCertificate.h"
#include "Scanner/ScannerRestart.h"

namespace {

class ScriptedHost : public AdjustmentRunHost {
public:
    void ShowProgress(const std::string& text) override { progress.push_back(text); }
    void AskRetryCancel(const std::string& text) override { questions.push_back(text); }
    bool StopRequested() override { return ++stopQueries > stopAfter || stopNow.load(); }
    std::vector<std::string> progress;
    std::vector<std::string> questions;
    int stopAfter = 1 << 30;
    std::atomic<bool> stopNow{false};
    int stopQueries = 0;
};

class AdjustmentRunOnVirtualScanner : public VirtualCalibration {
protected:
    void StartRun(VirtualScannerOptions options = {})
    {
        Start(options);
        run = std::make_unique<AdjustmentRun>(*scanner, host);
    }
    // The sensor sequence of a run that must end before its write-back is done.
    void RunFullExpectingNoRestart()
    {
        run->RunFull([] { ADD_FAILURE() << "the scanner was restarted"; });
    }
    ScriptedHost host;
    std::unique_ptr<AdjustmentRun> run;
};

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
    EXPECT_THROW(RunFullExpectingNoRestart(), AdjustmentRunStopped);
    const CalibrationRecord& r = run->Record();
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.writeBackRan);
    ASSERT_FALSE(r.modes.empty());
    EXPECT_NE(r.modes.back().error, "");
    // What the mode found before the stop stays in the record.
    EXPECT_TRUE(r.modes.back().ledsDone && r.modes.back().anaproDone);
    EXPECT_GT(r.modes.back().leds.Front.Green, 1);
    EXPECT_EQ(Sent().Count("BOOT"), 0u);
    EXPECT_EQ(Sent().Count("WRITE FLASH"), 0u);
    EXPECT_FALSE(scanner->DownloadMode());
}

// A stop while the scanner restarts into its boot program for the write-back: the restart
// is not broken off; the run stops once the boot program is connected, before anything
// reaches the flash, says so, and the scanner can be restarted from there.
TEST_F(AdjustmentRunOnVirtualScanner, StopWhileWaitingForTheBootProgramEndsConnectedInIt)
{
    StartRun();
    OnWait([this](int32_t ms) {
        if (ms == 2000) // the boot command's settle wait
            host.stopNow = true;
    });
    try {
        RunFullExpectingNoRestart();
        ADD_FAILURE() << "no error";
    } catch (const AdjustmentRunStopped& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The adjustment was stopped before the flash was written; nothing was "
                  "written to the flash. " +
                      AdjustmentRun::BootProgramState());
    } catch (const CCmdError& e) {
        ADD_FAILURE() << e.ErrorText();
    }
    EXPECT_TRUE(run->Record().stopped);
    EXPECT_TRUE(run->Record().writeBackRan);
    EXPECT_FALSE(run->Record().writeBackDone);
    EXPECT_EQ(Sent().Count("ERASE FLASH"), 0u);
    EXPECT_EQ(Sent().Count("WRITE FLASH"), 0u);
    EXPECT_TRUE(scanner->Connected());
    EXPECT_TRUE(scanner->DownloadMode());
    EXPECT_TRUE(device->BootProgramRunning());
    // As the message says: a restart brings the main firmware back.
    RestartScanner(*scanner, RestartInto::MainFirmware);
    EXPECT_FALSE(scanner->DownloadMode());
    EXPECT_TRUE(scanner->TestUnitReadyQuiet());
}

// The boot program does not come back: the wait runs to the "Reconnect Timeout" and says
// so; nothing reaches the flash.
TEST_F(AdjustmentRunOnVirtualScanner, BootProgramThatDoesNotComeBackEndsTheRunAtTheBound)
{
    VirtualScannerOptions options;
    options.faults = {"no-reconnect"};
    StartRun(options);
    OnWait([this](int32_t ms) {
        if (ms == 2000)
            host.stopNow = true;
    });
    try {
        RunFullExpectingNoRestart();
        ADD_FAILURE() << "no error";
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.ErrorText(), "The scanner did not come back in its boot program within 180 s. No scanner "
                                 "was found. The scanner is not connected.");
    }
    EXPECT_FALSE(run->Record().writeBackDone);
    EXPECT_EQ(Sent().Count("WRITE FLASH"), 0u);
    EXPECT_FALSE(scanner->Connected());
}

TEST_F(AdjustmentRunOnVirtualScanner, FailedConnectCheckEndsTheRunBeforeAnyMode)
{
    VirtualScannerOptions options;
    options.faults = {"weak-led=front-green"};
    StartRun(options);
    EXPECT_THROW(RunFullExpectingNoRestart(), CCmdError);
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
    EXPECT_THROW(RunFullExpectingNoRestart(), CCmdError);
    const CalibrationRecord& r = run->Record();
    EXPECT_EQ(r.error, "Adjustment failed.");
    ASSERT_EQ(r.modes.size(), 1u);
    EXPECT_EQ(r.modes[0].error, "Adjustment failed.");
    EXPECT_FALSE(r.modes[0].levelsDone);
    // It ended in the LED adjustment's offset search: no reference line of this mode.
    EXPECT_FALSE(r.modes[0].blackCaptured || r.modes[0].whiteCaptured);
    EXPECT_EQ(CalibrationCertificateHtml(r).find("Reference levels"), std::string::npos);
    EXPECT_FALSE(r.writeBackRan);
    EXPECT_EQ(Sent().Count("BOOT"), 0u);
}

// A search of the analog front end that gives up leaves its last capture in the record
// and on the certificate, with the level it needed: the side that failed stands out.
struct FailedSearchCase {
    const char* fault;
    int samplesPerPixel;
    const char* search;
    uint32_t needed;
    int badSide;
};

class FailedSearchOnVirtualScanner : public AdjustmentRunOnVirtualScanner,
                                     public ::testing::WithParamInterface<FailedSearchCase> {};

TEST_P(FailedSearchOnVirtualScanner, ShowsItsLastCaptureOnTheCertificate)
{
    const FailedSearchCase& c = GetParam();
    VirtualScannerOptions options;
    options.faults = {c.fault};
    StartRun(options);
    scanner->SetCalibrationMode(c.samplesPerPixel, 12, 100);
    EXPECT_THROW(run->Run(AdjustmentRun::Stage::Sensor), CCmdError);
    const CalibrationRecord& r = run->Record();
    ASSERT_EQ(r.modes.size(), 1u);
    const ModeResult& m = r.modes[0];
    EXPECT_EQ(m.error, "Adjustment failed.");
    EXPECT_EQ(m.failedSearch, c.search);
    EXPECT_EQ(m.searchNeeded, c.needed);
    const size_t pixels = size_t(c.samplesPerPixel) * 850; // the planes of 850 pixels at 100 dpi
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(m.searchLine[k].size(), pixels);
    const int good = 1 - c.badSide;
    if (m.failedSearch == "offset") {
        EXPECT_LT(m.search[c.badSide].min, c.needed);
        EXPECT_GE(m.search[good].min, c.needed);
    } else {
        // The bad side never comes down to the target; the good one reaches it.
        EXPECT_GT(m.search[c.badSide].min, c.needed);
        EXPECT_LE(m.search[good].min, c.needed);
    }
    const std::string html = CalibrationCertificateHtml(r);
    EXPECT_NE(html.find("<caption>Last " + std::string(m.failedSearch == "gain" ? "white" : "black") +
                        " capture of the " + c.search + " search"),
              std::string::npos);
    for (const char* side : {"Front", "Back"})
        EXPECT_NE(html.find(std::string("aria-label=\"") + side + ": last capture of the " + c.search +
                            " search\""),
                  std::string::npos)
            << side;
    EXPECT_NE(html.find(">" + std::to_string(m.search[c.badSide].min) + "<"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSearchOnVirtualScanner,
                         ::testing::Values(FailedSearchCase{"low-black-floor=front", 1, "offset", 10, 0},
                                           FailedSearchCase{"low-black-floor=back", 3, "offset", 10, 1},
                                           FailedSearchCase{"saturated-sensor=back", 1, "gain", 3685, 1},
                                           FailedSearchCase{"saturated-sensor=front", 3, "gain", 3685, 0}));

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
    // The reference lines were captured before the white check failed: they show the
    // back's red plane dark under its LEDs, the front lit.
    ASSERT_TRUE(m.blackCaptured && m.whiteCaptured);
    const size_t side = 3 * 850; // three planes of 850 pixels at 100 dpi
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(m.blackLine[k].size(), side);
        EXPECT_EQ(m.whiteLine[k].size(), side);
        EXPECT_TRUE(m.shading[k].empty());
    }
    EXPECT_GT(m.white[0].min, 2000u);
    EXPECT_LT(m.white[1].min, 400u);
    EXPECT_LT(m.black[1].max, 400u);

    // The certificate of the failed unit: the levels and the plots of the four lines, no
    // coefficients.
    const std::string html = CalibrationCertificateHtml(r);
    EXPECT_NE(html.find("<caption>Reference levels (as captured)</caption>"), std::string::npos);
    for (const char* plot : {"Front: black reference line", "Front: white reference line",
                             "Back: black reference line", "Back: white reference line"})
        EXPECT_NE(html.find(std::string("aria-label=\"") + plot + "\""), std::string::npos) << plot;
    EXPECT_EQ(html.find("shading coefficients (256"), std::string::npos);
    EXPECT_NE(html.find("No shading coefficients"), std::string::npos);
    EXPECT_NE(html.find(">" + std::to_string(m.white[1].min) + "<"), std::string::npos);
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

} // namespace

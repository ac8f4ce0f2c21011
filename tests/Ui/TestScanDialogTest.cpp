// The test-scan settings: the settings applied, the single adjustments through the
// adjustment window, and both test scans with their files read back by independent
// readers against the virtual scanner's test chart.
#include "DiagnosticsUiFixture.h"

#include "Base/SettingsStore.h"
#include "Imaging/Ui/TestScanDialog.h"
#include "Resources/CalibrationTemplates.h"
#include "Resources/MonitorTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Shell/Ui/MainDialog.h"
#include "Support/ScanImageCheck.h"

#include <QTest>

#include <cstdlib>
#include <filesystem>

namespace {

// Gives each test a connected scanner and a temporary folder, and operates CTestScanDialog through
// Run. Dialogs opened on top of it are recorded by template id in m_shown, which keeps growing
// over several runs in one test.
class TestScanDialogTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
        m_dir = TestEnvironment::MakeTempDir("testscan");
    }
    // Runs the dialog; the adjustment window and the Scanning dialog end by themselves,
    // every other dialog is noted and cancelled.
    int Run(const std::function<void(CTestScanDialog&)>& action)
    {
        CTestScanDialog dialog(*m_scanner);
        // This callback is called for the dialogs that open above the tested one. A modal dialog
        // blocks the click that opened it, so one that does not end by itself has to be ended
        // here.
        return RunDialog<CTestScanDialog>(dialog, IDD_TEST_SCAN, action, [&](Dialog& shown) {
            m_shown.push_back(shown.TemplateId());
            if (shown.TemplateId() != IDD_ADJUSTMENT && shown.TemplateId() != IDD_SCANNING)
                shown.EndDialog(IDCANCEL);
        });
    }
    // The resolution is chosen by its place in the list (0 is 100, 1 is 200, 2 is 300), the side
    // by its text.
    static void Choose(CTestScanDialog& d, bool colour, int resolutionIndex, const std::string& side)
    {
        d.SimulateClick(colour ? IDC_SOREL_COLOR : IDC_SOREL_GRAY);
        d.SimulateSelect(IDC_SOREL_RESOLUTION, resolutionIndex);
        d.SimulateSelect(IDC_SOREL_SIDE, d.ComboFindString(IDC_SOREL_SIDE, side));
    }
    // Scales the size of the chart at 600 down to the resolution. The product is taken before the
    // division because these are integers: resolution / 600 alone would be 0. For 200 this gives a
    // width of 1701 (1701.33 cut off), 2800 lines and a top of 8.
    ExpectedScanImage Expected(int resolution, bool colour, int sides, int fullScale)
    {
        ExpectedScanImage expected;
        expected.width = 5104 * resolution / 600;
        expected.lines = 8400 * resolution / 600;
        expected.sides = sides;
        expected.resolution = resolution;
        expected.top = 24 * resolution / 600;
        expected.colour = colour;
        expected.fullScale = fullScale;
        return expected;
    }

    std::string m_dir;
    std::vector<int> m_shown;
};

} // namespace

TEST_F(TestScanDialogTest, OpeningShowsTheSettingsAndOkAppliesThem)
{
    // A reference to the scanner's own settings, so the checks after Run see what the dialog
    // applied.
    CSetting& s = m_scanner->Settings();
    s.m_imageComposition = 5;
    s.m_xResolution = 300;
    s.m_SensorPath = 32;
    s.m_duplex = 1;
    Run([&](CTestScanDialog& d) {
        EXPECT_EQ(d.GetWindowText(), "Sorel Setting");
        EXPECT_TRUE(d.IsItemChecked(IDC_SOREL_COLOR));
        EXPECT_EQ(d.ComboGetCurSel(IDC_SOREL_RESOLUTION), 2);
        EXPECT_EQ(d.ComboGetText(IDC_SOREL_SIDE, 0), "Duplex");
        EXPECT_EQ(d.ComboGetText(IDC_SOREL_SIDE, d.ComboGetCurSel(IDC_SOREL_SIDE)), "Simplex");
        EXPECT_FALSE(d.IsItemEnabled(IDC_SOREL_SIDE)); // the flatbed has one side
        EXPECT_FALSE(d.IsItemEnabled(IDC_SOREL_ANAPRO));
        // The duplex setting of 1 does not fit the flatbed and is already set to 0 when the dialog
        // opens, before OK is clicked.
        EXPECT_EQ(m_scanner->Settings().m_duplex, 0);
        EXPECT_TRUE(UiTest::MnemonicClashes(d).empty()) << UiTest::MnemonicClashes(d);
        ExpectScreenshot(d, "test-scan-settings.png");
        d.SimulateClick(IDC_SOREL_GRAY);
        d.SimulateSelect(IDC_SOREL_RESOLUTION, 1);
        d.SimulateClick(IDOK);
    });
    // OK also moves the path from 32 to 16, the feeder, which is why the side list is enabled at
    // the next opening.
    EXPECT_EQ(s.m_SensorPath, 16);
    EXPECT_EQ(s.m_imageComposition, 2);
    EXPECT_EQ(s.m_samplesPerPixel, 1);
    EXPECT_EQ(s.m_xResolution, 200);
    // Opened again: the feeder's list is enabled and shows what was applied.
    Run([&](CTestScanDialog& d) {
        EXPECT_TRUE(d.IsItemEnabled(IDC_SOREL_SIDE));
        EXPECT_EQ(d.ComboGetText(IDC_SOREL_RESOLUTION, d.ComboGetCurSel(IDC_SOREL_RESOLUTION)), "200");
        // Cancel applies nothing.
        d.SimulateSelect(IDC_SOREL_RESOLUTION, 0);
        d.SimulateClick(IDCANCEL);
    });
    // Entry 0 was selected before Cancel; had it been applied, this would be 100.
    EXPECT_EQ(s.m_xResolution, 200);
}

TEST_F(TestScanDialogTest, TheServiceCaptureWritesATiffOfTheFrontAndRefusesDuplex)
{
    Run([&](CTestScanDialog& d) {
        // No file answer is queued for this click, since the refusal has to come before a file
        // dialog is opened.
        Choose(d, false, 0, "Duplex");
        d.SimulateClick(IDC_SOREL_TEST_SCAN); // "Duplex is not support", no file dialog
        // Gray comes first, so the second file dialog must start at gray.tif and the stored path
        // must end as colour.tif.
        for (bool colour : {false, true}) {
            Choose(d, colour, 0, "Simplex");
            const std::string tiff = m_dir + (colour ? "/colour.tif" : "/gray.tif");
            m_answers.AnswerFileDialog(tiff);
            d.SimulateClick(IDC_SOREL_TEST_SCAN);
            // The file is read by a separate process that prints "ok" when it matches. The TIFF
            // holds 12-bit samples, hence the full scale of 4095 (2 to the power of 12, less 1);
            // the bitmaps of the next test use 255.
            const ProcessResult check = CheckScanImage(tiff, Expected(100, colour, 1, 4095));
            EXPECT_EQ(check.out, "ok\n") << tiff << "\n" << check.err;
        }
    });
    // Only the two simplex scans opened the adjustment window; the refused duplex scan opened
    // nothing.
    EXPECT_EQ(m_shown, (std::vector<int>{IDD_ADJUSTMENT, IDD_ADJUSTMENT}));
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].text, "Duplex is not support");
    EXPECT_EQ(questions[0].caption, "TovikTool");
    EXPECT_EQ(questions[1].file.defaultExt, "tif");
    EXPECT_EQ(questions[1].file.filter, "Tiff File(*.TIF)|*.tif|All Files(*.*)|*.*||");
    EXPECT_EQ(questions[2].file.initialFile, m_dir + "/gray.tif"); // the last path, kept
    EXPECT_EQ(SettingsStore::ReadString("", "SorelFile"), m_dir + "/colour.tif");
}

TEST_F(TestScanDialogTest, TestScan2SavesEachLayoutThroughTheScanningDialog)
{
    // Stores a path beforehand, so the first file dialog can be checked to start from it.
    SettingsStore::WriteString("", "SorelFile", m_dir + "/earlier.tif");
    struct Case {
        bool colour;
        int resolutionIndex;
        std::string side;
        int resolution;
    };
    const Case cases[] = {{false, 0, "Simplex", 100},
                          {true, 0, "Simplex", 100},
                          {false, 1, "Duplex", 200},
                          {true, 0, "Duplex", 100}};
    Run([&](CTestScanDialog& d) {
        int n = 0;
        for (const Case& c : cases) {
            // n is raised as the name is built: the files are scan0 to scan3, and n is 4 during
            // the last case, the colour duplex scan that is copied below.
            const std::string bmp = m_dir + "/scan" + std::to_string(n++) + ".bmp";
            SCOPED_TRACE(bmp);
            Choose(d, c.colour, c.resolutionIndex, c.side);
            m_answers.AnswerFileDialog(bmp);
            d.SimulateClick(IDC_SOREL_TEST_SCAN2);
            const ProcessResult check =
                CheckScanImage(bmp, Expected(c.resolution, c.colour, c.side == "Duplex" ? 2 : 1, 255));
            EXPECT_EQ(check.out, "ok\n") << check.err;
            if (n == 4) {
                // Beside the screenshots, for anyone to look at; a folder that is not there
                // yet is made (nothing may throw out of the dialog's event handler).
                const char* binary = std::getenv("TOVIK_BINARY_DIR");
                const std::filesystem::path dir =
                    std::filesystem::path(binary && *binary ? binary : TOVIK_BINARY_DIR) / "screenshots";
                std::error_code error;
                std::filesystem::create_directories(dir, error);
                // Reuses the error of the line above: if the folder could not be made, the copy
                // fails as well and reports it.
                std::filesystem::copy_file(bmp, dir / "test-scan-colour-duplex.bmp",
                                           std::filesystem::copy_options::overwrite_existing, error);
                EXPECT_FALSE(error) << error.message();
            }
        }
        // No choice in a list: said so, nothing scanned.
        d.ComboSetCurSel(IDC_SOREL_SIDE, -1);
        // A file answer is needed even though nothing is scanned, because the missing choice is
        // noticed only after the file dialog.
        m_answers.AnswerFileDialog(m_dir + "/none.bmp");
        d.SimulateClick(IDC_SOREL_TEST_SCAN2);
        // The side is put back so that the next click can fail on the resolution alone.
        d.ComboSetCurSel(IDC_SOREL_SIDE, 0);
        d.ComboSetCurSel(IDC_SOREL_RESOLUTION, -1);
        m_answers.AnswerFileDialog(m_dir + "/none.bmp");
        d.SimulateClick(IDC_SOREL_TEST_SCAN2);
    });
    EXPECT_EQ(m_shown, std::vector<int>(4, IDD_SCANNING));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/none.bmp"));
    const auto questions = m_answers.Questions();
    // Four scans ask one question each; the two refused ones ask for a file and then show a
    // message. That makes 4 + 2 x 2 = 8, with the messages at 5 and 7.
    ASSERT_EQ(questions.size(), 8u);
    EXPECT_EQ(questions[0].file.initialFile, m_dir + "/earlier.tif");
    EXPECT_EQ(questions[0].file.defaultExt, "bmp");
    EXPECT_EQ(questions[0].file.filter, "Bmp File(*.bmp)|*.bmp|All Files(*.*)|*.*||");
    EXPECT_EQ(questions[5].text, "select side");
    EXPECT_EQ(questions[7].text, "select resolution");
}

TEST_F(TestScanDialogTest, TheAdjustmentButtonsRunTheirStepInTheAdjustmentWindow)
{
    Run([&](CTestScanDialog& d) {
        Choose(d, false, 0, "Simplex");
        // Alt+C from the keyboard is the connect check's (no group box or label shares it).
        d.Widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(d.Widget()));
        QTest::keyClick(d.Widget(), Qt::Key_C, Qt::AltModifier);
        EXPECT_TRUE(WaitFor([&] { return m_shown.size() == 1; }));
        EXPECT_FALSE(m_scanner->CalibrationData().m_checks.empty());
        // A copy, not a reference, so the adjustment below cannot change it along with the
        // scanner's own value.
        const LedPair before = m_scanner->Adjustment().m_adjustedLeds;
        d.SimulateClick(IDC_SOREL_LIGHT_ADJUST);
        EXPECT_NE(m_scanner->Adjustment().m_adjustedLeds, before);
        d.SimulateClick(IDC_SOREL_ANAPRO_ADJUST);
        // Empties the shading line first, so that a filled one afterwards can only come from the
        // shading step.
        m_scanner->CalibrationData().m_shading = LevelLine();
        d.SimulateClick(IDC_SOREL_SHADING_ADJUST);
        EXPECT_FALSE(m_scanner->CalibrationData().m_shading.Empty());
        d.SimulateClick(IDC_SOREL_ALL_ADJUST);
    });
    // One window for the key press and one for each of the four clicks.
    EXPECT_EQ(m_shown, std::vector<int>(5, IDD_ADJUSTMENT));
    // The streamed text is evaluated only when the check fails, so element 0 is not read from an
    // empty list.
    EXPECT_TRUE(m_answers.Questions().empty()) << m_answers.Questions()[0].text;
}

TEST_F(TestScanDialogTest, EveryAdminButtonOfTheMainDialogOpensItsDialog)
{
    const std::pair<int, int> buttons[] = {{IDC_TEST_SCAN, IDD_TEST_SCAN},
                                           {IDC_CMOS_MONITOR, IDD_CMOS_MONITOR},
                                           {IDC_ADCON, IDD_AD_CONVERTER},
                                           {IDC_INFRARED_LIGHT, IDD_SCANNER_CONFIG}};
    std::vector<int> opened;
    CMainDialog main(*m_scanner, m_recorder, 5);
    RunDialog<CMainDialog>(
        main, IDD_MAIN,
        [&](CMainDialog& dialog) {
            // Each click blocks until the opened dialog ends; the second callback cancels it,
            // which lets the loop reach the next button.
            for (const auto& [button, id] : buttons)
                dialog.SimulateClick(button);
        },
        [&](Dialog& shown) {
            opened.push_back(shown.TemplateId());
            shown.EndDialog(IDCANCEL);
        });
    EXPECT_EQ(opened,
              (std::vector<int>{IDD_TEST_SCAN, IDD_CMOS_MONITOR, IDD_AD_CONVERTER, IDD_SCANNER_CONFIG}));
    EXPECT_TRUE(m_answers.Questions().empty());
}

// The sensor line monitor on the virtual scanner: live lines, sliders, the LED file and
// the buttons that keep the values.
#include "DiagnosticsUiFixture.h"

#include "Diagnostics/LedAdjustmentFile.h"
#include "Diagnostics/Ui/CmosMonitorDialog.h"
#include "Imaging/Ui/LineGraph.h"
#include "Resources/MonitorTemplates.h"

#include <QImage>

#include <regex>

namespace {

class CmosMonitorTest : public DiagnosticsUiTest {
protected:
    void SetUp() override
    {
        DiagnosticsUiTest::SetUp();
        ConnectDevice();
    }
    int Run(const std::function<void(CCmosMonitorDialog&)>& action)
    {
        CCmosMonitorDialog dialog(*m_scanner, m_recorder);
        return RunDialog<CCmosMonitorDialog>(dialog, IDD_CMOS_MONITOR, action);
    }
    // Waits for the dialog to show another line and returns its statistics label.
    static std::string NextLine(CCmosMonitorDialog& dialog, int label = IDC_CMOS_FRONT_STATS)
    {
        const uint64_t shown = dialog.LinesShown();
        EXPECT_TRUE(WaitFor([&] { return dialog.LinesShown() > shown + 1; }, 10000));
        return dialog.GetItemText(label);
    }
    // The average of a statistics line ("F : Max = ..., Avg = 123").
    static int Average(const std::string& stats, size_t line = 0)
    {
        std::smatch m;
        std::string rest = stats;
        for (size_t i = 0; std::regex_search(rest, m, std::regex("Avg = *([0-9]+)")); ++i) {
            if (i == line)
                return std::stoi(m[1]);
            rest = m.suffix();
        }
        ADD_FAILURE() << "no average in \"" << stats << "\"";
        return -1;
    }
    static int YellowPixels(CCmosMonitorDialog& dialog)
    {
        const QImage picture = dialog.Graph()->Picture();
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                n += picture.pixel(x, y) == qRgb(255, 255, 0);
        return n;
    }
};

} // namespace

TEST_F(CmosMonitorTest, OpeningTakesTheFeederAndAKnownResolution)
{
    // Values the opening has to replace: resolution 600 becomes 200, sensor path 32 becomes 16 and
    // the 77 in gain channel 3 becomes 0. The 3 samples per pixel make the list open at "Color".
    m_scanner->Settings().m_xResolution = 600;
    m_scanner->Settings().m_SensorPath = 32;
    m_scanner->Settings().m_samplesPerPixel = 3;
    m_scanner->Adjustment().m_currentGain.Channel(3) = 77;
    Run([&](CCmosMonitorDialog& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "TovikTool");
        EXPECT_EQ(dialog.ComboGetCurSel(IDC_CMOS_RESOLUTION), 1);
        EXPECT_EQ(dialog.ComboGetText(IDC_CMOS_RESOLUTION, 1), "200");
        // The opening writes its choice into the scanner's settings as well, not just into the
        // list.
        EXPECT_EQ(m_scanner->Settings().m_xResolution, 200);
        EXPECT_EQ(m_scanner->Settings().m_SensorPath, 16);
        EXPECT_EQ(m_scanner->Settings().m_duplex, 1);
        EXPECT_EQ(dialog.ComboGetText(IDC_CMOS_COLOUR, dialog.ComboGetCurSel(IDC_CMOS_COLOUR)), "Color");
        EXPECT_FALSE(dialog.IsItemEnabled(IDC_CMOS_BLACK));
        EXPECT_FALSE(dialog.IsItemEnabled(IDC_CMOS_LED_QUALITY));
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_CAPTION_GAIN1), "Front Gain");
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_CAPTION_OFFSET2), "Back Offset");
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_CAPTION_GAIN3), "No");
        EXPECT_FALSE(dialog.IsItemEnabled(IDC_CMOS_GAIN3));
        // The third gain slider is disabled, so the user could not correct a value left in this
        // channel; the opening clears it.
        EXPECT_EQ(m_scanner->Adjustment().m_currentGain.Channel(3), 0);
        // Sliders sit at the current values: the scanner's defaults after connecting.
        EXPECT_EQ(dialog.GetSliderPos(IDC_CMOS_FRONT_RED), m_scanner->Adjustment().m_currentLeds.Front.Red);
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_FRONT_RED_LABEL),
                  std::to_string(m_scanner->Adjustment().m_currentLeds.Front.Red));
        dialog.SimulateScroll(IDC_CMOS_FRONT_RED, 9000); // the range ends at 8191
        EXPECT_EQ(dialog.GetSliderPos(IDC_CMOS_FRONT_RED), 8191);
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_FRONT_RED_LABEL), "8191");
        EXPECT_TRUE(UiTest::MnemonicClashes(dialog).empty()) << UiTest::MnemonicClashes(dialog);
    });
}

TEST_F(CmosMonitorTest, SliderMovesWithoutMonitoringStayWhenTheDialogCloses)
{
    Run([&](CCmosMonitorDialog& dialog) {
        dialog.SimulateScroll(IDC_CMOS_GAIN1, 40);
        dialog.SimulateScroll(IDC_CMOS_BACK_OPP_GREEN, 777);
    });
    EXPECT_EQ(m_scanner->Adjustment().m_currentGain.Channel(1), 40);
    EXPECT_EQ(m_scanner->Adjustment().m_currentLeds.Back.OppositeGreen, 777);
    // The new dialog takes its slider position from the scanner's current gain, which is how the
    // 40 outlives the first dialog.
    Run([&](CCmosMonitorDialog& dialog) { EXPECT_EQ(dialog.GetSliderPos(IDC_CMOS_GAIN1), 40); });
}

TEST_F(CmosMonitorTest, ASliderChangesTheNextCapturedLine)
{
    m_scanner->Settings().m_samplesPerPixel = 1;
    Run([&](CCmosMonitorDialog& dialog) {
        dialog.SimulateScroll(IDC_CMOS_GAIN1, 20);
        dialog.SimulateClick(IDC_CMOS_MONITOR_ON);
        const std::string before = NextLine(dialog);
        ASSERT_EQ(before.rfind("F : Max = ", 0), 0u) << before;
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_BACK_STATS).rfind("B : Max = ", 0), 0u);
        const int backBefore = Average(dialog.GetItemText(IDC_CMOS_BACK_STATS));
        EXPECT_GT(YellowPixels(dialog), 100);
        ExpectScreenshot(dialog, "cmos-monitor-gray.png");

        // More gain on the front: the next lines are brighter there, the back stays.
        dialog.SimulateScroll(IDC_CMOS_GAIN1, 120);
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_GAIN1_LABEL), "120");
        NextLine(dialog);
        const std::string after = NextLine(dialog);
        EXPECT_GT(Average(after), Average(before) + 20) << before << " / " << after;
        EXPECT_NEAR(Average(dialog.GetItemText(IDC_CMOS_BACK_STATS)), backBefore, 10);
        // Nothing was stored as adjusted until "Set LED".
        EXPECT_NE(m_scanner->Adjustment().m_adjustedGain.Channel(1), 120);
        dialog.SimulateClick(IDC_CMOS_SET_LED);
        EXPECT_EQ(m_scanner->Adjustment().m_adjustedGain.Channel(1), 120);
        dialog.SimulateClick(IDC_CMOS_MONITOR_ON);
        EXPECT_FALSE(dialog.Monitor().Running());
    });
    // The front end's block of the last capture carried the slider's gain.
    bool sent = false;
    for (const Traced& t : NewCommands())
        if (t.name == "WRITE FRONT END")
            sent = t.data.rfind("78", 0) == 0; // gain of channel 1 first
    EXPECT_TRUE(sent);
}

TEST_F(CmosMonitorTest, TheColourListSwitchesTheStatisticsFromTheNextLine)
{
    m_scanner->Settings().m_samplesPerPixel = 1;
    Run([&](CCmosMonitorDialog& dialog) {
        dialog.SimulateClick(IDC_CMOS_MONITOR_ON);
        EXPECT_EQ(NextLine(dialog).rfind("F : ", 0), 0u);
        dialog.SimulateSelect(IDC_CMOS_COLOUR, 0); // Color
        NextLine(dialog);
        const std::string front = NextLine(dialog);
        EXPECT_TRUE(std::regex_search(front, std::regex("^R : Max = .*\nG : Max = .*\nB : Max = "))) << front;
        EXPECT_TRUE(
            std::regex_search(dialog.GetItemText(IDC_CMOS_BACK_STATS), std::regex("^R : .*\nG : .*\nB : ")));
        EXPECT_EQ(m_scanner->Settings().m_samplesPerPixel, 3);
        // Three profiles in their colours.
        const QImage picture = dialog.Graph()->Picture();
        int red = 0, green = 0, blue = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                red += picture.pixel(x, y) == qRgb(255, 0, 0);
                green += picture.pixel(x, y) == qRgb(0, 255, 0);
                blue += picture.pixel(x, y) == qRgb(0, 0, 255);
            }
        EXPECT_GT(green, 100);
        EXPECT_GT(blue, 100);
        EXPECT_GT(red, 150); // the profile and the centre line
        ExpectScreenshot(dialog, "cmos-monitor-colour.png");
    });
}

TEST_F(CmosMonitorTest, LedFileRoundTripAndItsLowBits)
{
    Run([&](CCmosMonitorDialog& dialog) {
        dialog.SimulateScroll(IDC_CMOS_GAIN1, 33);
        dialog.SimulateScroll(IDC_CMOS_BACK_OPP_BLUE, 4321);
        dialog.SimulateClick(IDC_CMOS_SAVE_LED);
        const std::string text = TestEnvironment::ReadFile(LedAdjustmentFile::Path());
        EXPECT_EQ(text.rfind("Gain Front and Red\n33\nOffset Front and Red\n", 0), 0u) << text;
        EXPECT_NE(text.find("LED Back Opposite Blue\n4321\n"), std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 36);

        dialog.SimulateScroll(IDC_CMOS_GAIN1, 1);
        dialog.SimulateScroll(IDC_CMOS_BACK_OPP_BLUE, 1);
        NewCommands();
        dialog.SimulateClick(IDC_CMOS_READ_LED);
        EXPECT_EQ(dialog.GetSliderPos(IDC_CMOS_GAIN1), 33);
        EXPECT_EQ(dialog.GetItemText(IDC_CMOS_BACK_OPP_BLUE_LABEL), "4321");
        const std::vector<std::string> sent = NewCommandTexts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].rfind("E1 ", 0), 0u); // the values are sent at once

        // Low 8 bits of a gain; unknown names and a CR line end are fine.
        TestEnvironment::WriteFile(LedAdjustmentFile::Path(),
                                   "Gain Green\r\n300\r\nSomething\n5\nLED Front Red\n70000\n");
        dialog.SimulateClick(IDC_CMOS_READ_LED);
        EXPECT_EQ(m_scanner->Adjustment().m_currentGain.Channel(3), 44);
        EXPECT_EQ(m_scanner->Adjustment().m_currentLeds.Front.Red, 70000 & 0xFFFF);
        // A missing file does nothing.
        std::remove(LedAdjustmentFile::Path().c_str());
        NewCommands();
        dialog.SimulateClick(IDC_CMOS_READ_LED);
        EXPECT_TRUE(NewCommandTexts().empty());
    });
    EXPECT_TRUE(m_answers.Questions().empty());
}

TEST_F(CmosMonitorTest, ShadingNeedsShadingDataAndFlashAndFileButtonsReportErrors)
{
    Run([&](CCmosMonitorDialog& dialog) {
        dialog.SimulateClick(IDC_CMOS_SHADING);
        EXPECT_FALSE(dialog.IsItemChecked(IDC_CMOS_SHADING));
        EXPECT_TRUE(dialog.IsItemEnabled(IDC_CMOS_RESOLUTION));

        dialog.SimulateScroll(IDC_CMOS_FRONT_GREEN, 1234);
        NewCommands();
        dialog.SimulateClick(IDC_CMOS_SAVE_FLASH);
        EXPECT_EQ(m_scanner->Adjustment().Leds(ImageMode::Gray).Front.Green, 1234);
        const std::vector<std::string> sent = NewCommandTexts();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].rfind("FF 00 1F", 0), 0u);

        dialog.SimulateClick(IDC_CMOS_FEED);
        dialog.SimulateClick(IDC_CMOS_PAPER_OUT);
        EXPECT_EQ(NewCommandTexts(), (std::vector<std::string>{"31 05 00 00 00 00 00 00 00 00",
                                                               "31 04 00 00 00 00 00 00 00 00"}));

        // A line saved as numbers, one per line.
        const std::string path = TestEnvironment::MakeTempDir("line") + "/line.txt";
        m_answers.AnswerFileDialog(path);
        dialog.SimulateClick(IDC_CMOS_SAVE_FILE);
        const std::string text = TestEnvironment::ReadFile(path);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  2 * 1701 * m_scanner->Settings().m_samplesPerPixel);
        // A file that cannot be made is reported, not lost without a word.
        m_answers.AnswerFileDialog(TestEnvironment::MakeTempDir("folder") + "/missing/line.txt");
        dialog.SimulateClick(IDC_CMOS_SAVE_FILE);
        // A scanner that refuses: Save To Flash shows the error and the dialog goes on.
        m_sim->device->SetAttached(false);
        dialog.SimulateClick(IDC_CMOS_SAVE_FLASH);
        m_sim->device->SetAttached(true);
    });
    const auto questions = m_answers.Questions();
    ASSERT_EQ(questions.size(), 5u);
    EXPECT_EQ(questions[0].text, "No Shading Data.");
    EXPECT_EQ(questions[0].caption, " PeekTool.exe");
    EXPECT_EQ(questions[1].file.defaultExt, "txt");
    EXPECT_EQ(questions[1].file.filter, "Text file (.txt)|*.txt|All files (*.*)|*.*|");
    EXPECT_NE(questions[3].text.find("could not be written"), std::string::npos) << questions[3].text;
    EXPECT_FALSE(questions[4].text.empty());
    EXPECT_EQ(questions[4].caption, "TovikTool");
}

TEST_F(CmosMonitorTest, ShadingDataCorrectsTheShownLine)
{
    // Shading data as a bit adjustment leaves it: black and coefficients of the line's size.
    m_scanner->Settings().m_samplesPerPixel = 1;
    m_scanner->Settings().m_xResolution = 100;
    Run([&](CCmosMonitorDialog& dialog) {
        // Two sides of 850 pixels with one sample each: 1700 values. The data must be in place
        // before the click on the shading box, which clears itself when there is none.
        const size_t n = 2 * 850;
        m_scanner->Settings().m_width = 850;
        CalibrationState& cal = m_scanner->CalibrationData();
        cal.m_blackLine = LevelLine(std::vector<uint32_t>(n, 4000), 1); // above every sample
        // With black above every sample the line is 0 after correction, so the coefficient does
        // not affect the expected text.
        cal.m_shading = LevelLine(std::vector<uint32_t>(n, 512), 1);
        dialog.SimulateClick(IDC_CMOS_SHADING);
        EXPECT_TRUE(dialog.IsItemChecked(IDC_CMOS_SHADING));
        // The colour list is locked while shading is on; the data fits one number of samples per
        // pixel.
        EXPECT_FALSE(dialog.IsItemEnabled(IDC_CMOS_COLOUR));
        dialog.SimulateClick(IDC_CMOS_MONITOR_ON);
        // The whole text can be compared because every corrected sample is 0; live lines without
        // correction would vary.
        EXPECT_EQ(NextLine(dialog), "F : Max =   0, Min =   0, Avg =   0");
    });
    EXPECT_TRUE(m_answers.Questions().empty());
}

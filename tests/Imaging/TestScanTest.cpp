// The 8-bit test scan on the virtual scanner: the four layouts of the BMP read back by
// PIL against the test chart, and the checks of the data before anything is written.
#include "Imaging/TestScan.h"
#include "Support/ScanImageCheck.h"

#include "Base/SettingsStore.h"
#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Shell/ServiceToolApp.h"
#include "SimLink/VirtualStillImage.h"
#include "Support/TestEnvironment.h"
#include "VirtualScanner/VirtualScanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// Connects a CScanner to a VirtualScanner for each test, with settings and images in a temporary
// folder. The settings file and the virtual device are global to the process, so SetUp installs
// them before the scanner loads its settings and connects, and TearDown takes them away again.
class TestScanOnDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = TestEnvironment::MakeTempDir("testscan");
        SettingsStore::SetFile(m_dir + "/toviktool.toml");
        device = std::make_unique<VirtualScanner>(VirtualScannerOptions{});
        UseVirtualScanner(*device);
        scanner = std::make_unique<CScanner>();
        scanner->LoadCalibrationSettings();
        ASSERT_TRUE(scanner->Connect(CServiceToolApp::DevicePatterns()));
    }
    void TearDown() override
    {
        // The scanner is closed and destroyed while the device behind it still exists, and the
        // provider is removed before the device goes.
        scanner->Close();
        scanner.reset();
        SetStillImageProvider(nullptr);
        device.reset();
        SettingsStore::SetFile("");
    }
    // Turns a CCmdError into its text, with an empty string for success. Other exceptions pass
    // through and fail the test.
    std::string ErrorOf(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const CCmdError& e) {
            return e.ErrorText();
        }
        return "";
    }

    std::string m_dir;
    std::unique_ptr<VirtualScanner> device;
    std::unique_ptr<CScanner> scanner;
};

} // namespace

TEST_F(TestScanOnDevice, FourLayoutsShowFrontAndBackAndTheColourPlanesInPlace)
{
    struct Case {
        int colourIndex, sideIndex;
        uint16_t resolution;
    };
    for (const Case& c :
         {Case{1, 1, 100}, Case{0, 1, 200}, Case{1, 0, 200}, Case{0, 0, 100}, Case{1, 0, 300}}) {
        TestScanChoice choice;
        choice.colourIndex = c.colourIndex;
        choice.sideIndex = c.sideIndex;
        choice.resolution = c.resolution;
        // Colour, side and resolution are all part of the name, so each case checks a file of its
        // own.
        choice.path = m_dir + "/scan-" + choice.ColourText() + "-" + choice.SideText() + "-" +
                      std::to_string(c.resolution) + ".bmp";
        SCOPED_TRACE(choice.path);
        uint64_t progress = 0;
        ASSERT_EQ(
            ErrorOf([&] { TestScan::Run(*scanner, choice, [&](uint64_t bytes) { progress = bytes; }); }), "");
        // The callback overwrites progress, so this compares the last reported count with the
        // total for the whole scan.
        EXPECT_EQ(progress, TestScan::ExpectedBytes(*scanner));
        ExpectedScanImage expected;
        // Sizes are given at 600 dpi and scaled down in whole numbers: at 100 dpi, 5104 becomes
        // 850 pixels, 8400 becomes 1400 lines and the top offset of 24 becomes 4.
        expected.width = 5104 * c.resolution / 600;
        expected.lines = 8400 * c.resolution / 600; // the whole window: 14 inches
        expected.sides = choice.Duplex() ? 2 : 1;
        expected.resolution = c.resolution;
        expected.top = 24 * c.resolution / 600; // the registration pair (0, 0)
        expected.colour = choice.Colour();
        const ProcessResult check = CheckScanImage(choice.path, expected);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(check.out, "ok\n");
    }
    // One sheet for each of the five cases; a duplex scan takes both sides from a single sheet.
    EXPECT_EQ(device->Paper().sheetsOut, 5);
}

TEST_F(TestScanOnDevice, DataThatDoNotFitTheChoiceAreNotWritten)
{
    TestScanChoice choice;
    choice.colourIndex = 1;
    choice.sideIndex = 1;
    choice.resolution = 100;
    choice.path = m_dir + "/bad.bmp";
    TestScan::Prepare(*scanner, choice);
    // Prepare has set up the scanner for this choice, so these are the line size and line count of
    // a one-sided scan. They are copies and stay the same when the loop below switches to duplex.
    const int32_t b = scanner->Settings().m_bytesPerLine;
    const int32_t l = scanner->Settings().m_length;
    auto lines = [&](int32_t n, int32_t extraBytes = 0) {
        std::vector<ByteBuffer> pieces;
        pieces.emplace_back(b * n + extraBytes);
        return pieces;
    };
    struct Case {
        int sideIndex;
        int32_t lines, extraBytes;
        std::string error;
    };
    const std::string length = "スキャナからきた画像データの長さがおかしいよ";
    // A one-sided scan must have exactly l lines: one line more, one less or a single extra byte
    // is refused. A duplex scan with a line missing is refused too, but three lines too many are
    // accepted.
    for (const Case& c : {Case{1, l + 1, 0, length}, Case{1, l - 1, 0, length}, Case{1, l, 1, length},
                          Case{0, l - 1, 0, length}, Case{0, l + 3, 0, ""}}) {
        SCOPED_TRACE(c.lines - l);
        choice.sideIndex = c.sideIndex;
        scanner->Settings().m_duplex = c.sideIndex == 0;
        // Duplex lines are twice as long.
        if (c.sideIndex == 0)
            scanner->SetWidth(scanner->Settings().m_width);
        std::vector<ByteBuffer> pieces = lines(c.lines, c.extraBytes);
        // The lambda works with the one-sided line size in b, so duplex data are built again from
        // the current m_bytesPerLine.
        if (c.sideIndex == 0) {
            pieces.clear();
            pieces.emplace_back(scanner->Settings().m_bytesPerLine * c.lines + c.extraBytes);
        }
        // Removes what an earlier case may have left, so that the check below sees only this
        // call's file.
        std::filesystem::remove(choice.path);
        EXPECT_EQ(ErrorOf([&] { TestScan::SaveScanBitmap(*scanner, choice, pieces); }), c.error);
        EXPECT_EQ(std::filesystem::exists(choice.path), c.error.empty());
        // Back to one-sided, with SetWidth called again for the line size, because the next case
        // and the checks after the loop start from there.
        scanner->Settings().m_duplex = 0;
        scanner->SetWidth(scanner->Settings().m_width);
    }
    // Settings that do not match the choice.
    std::vector<ByteBuffer> pieces = lines(l);
    // Prepare is deliberately not called again: the settings are still those for colourIndex 1,
    // and m_duplex is 0 while the choice kept sideIndex 0 from the last case.
    choice.colourIndex = 0;
    EXPECT_EQ(ErrorOf([&] { TestScan::SaveScanBitmap(*scanner, choice, pieces); }), "invalid");
    choice.colourIndex = 2;
    EXPECT_EQ(ErrorOf([&] { TestScan::Prepare(*scanner, choice); }), "invalid color mode");
    // A file that cannot be written is an error, not a silent loss.
    choice.colourIndex = 1;
    choice.sideIndex = 1;
    choice.path = m_dir + "/missing/scan.bmp";
    TestScan::Prepare(*scanner, choice);
    pieces = lines(l);
    // The data fit this time, so the error comes from the missing folder, and its text has to name
    // the path.
    EXPECT_NE(ErrorOf([&] { TestScan::SaveScanBitmap(*scanner, choice, pieces); }).find("missing/scan.bmp"),
              std::string::npos);
}

TEST_F(TestScanOnDevice, AnEmptyFeederIsTheScannersError)
{
    device->SetFeederSheets(0);
    TestScanChoice choice;
    choice.path = m_dir + "/none.bmp";
    // Only some error text is required, not its wording, and the failed scan must leave no file
    // behind.
    EXPECT_FALSE(ErrorOf([&] { TestScan::Run(*scanner, choice); }).empty());
    EXPECT_FALSE(std::filesystem::exists(choice.path));
}

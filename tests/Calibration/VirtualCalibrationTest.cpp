// The sensor calibration against the in-process virtual scanner: the five-mode adjustment
// with its file and flash write-back, the raw capture, and the faults of a sick scanner.
#include "Calibration/CalibrationTestSupport.h"
#include "Calibration/VirtualCalibrationFixture.h"

#include "Base/Paths.h"
#include "Calibration/AdjustmentFile.h"
#include "Calibration/AdjustmentFileWriter.h"
#include "Calibration/Pack12.h"
#include "Calibration/StoredAdjustmentTable.h"
#include "Scanner/MemoryBlock.h"
#include "Support/OtherUser.h"
#include "Support/ProcessRunner.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

// The file is read as text into one named string first, because both iterators of the returned
// vector have to come from the same object. The result compares directly with the bytes read from
// flash.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    const std::string text = TestEnvironment::ReadFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The texts expected in order among the status lines (other lines may come between).
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    // Index of the first line not yet used. Each match moves it one past itself, so a text listed
    // twice in expected needs two separate lines.
    size_t at = 0;
    for (const std::string& text : expected) {
        const auto it = std::find(lines.begin() + std::ptrdiff_t(at), lines.end(), text);
        // A fatal assertion leaves only this helper, so the calling test goes on. It has to come
        // before the next step, which would otherwise place the search start beyond the end of the
        // lines.
        ASSERT_NE(it, lines.end()) << "missing or out of order: " << text;
        at = size_t(it - lines.begin()) + 1;
    }
}

class VirtualCalibrationRun : public VirtualCalibration {
protected:
    // The name is appended without a separator, so TempDirectory() has to end with one.
    std::string DataFile() const { return Paths::TempDirectory() + "TovikData.dat"; }
    // A file of n bytes for the write-back alone.
    std::string SmallFile(size_t n)
    {
        const std::string path = Dir() + "/data.bin";
        std::string bytes(n, '\0');
        // The pattern repeats every 251 bytes, which fits no power-of-two block size, so data
        // stored at a shifted block shows up in a compare. Byte 1 is 31 and byte 9 is 279 % 251 =
        // 28. Byte 65536, the first of a second 64 KB region, is 22 while byte 0 is 0.
        for (size_t i = 0; i < n; ++i)
            bytes[i] = char(i * 31 % 251);
        TestEnvironment::WriteFile(path, bytes);
        return path;
    }
};

TEST_F(VirtualCalibrationRun, FiveModesConvergeAndTheFileGoesIntoFlash)
{
    Start();
    scanner->SetDumpFlag(true);
    const auto before = uint32_t(std::time(nullptr));
    ASSERT_EQ(ErrorOf([&] { scanner->FullSensorAdjustment(); }), "");

    AdjustmentFile file;
    std::string error;
    const std::vector<uint8_t> bytes = FileBytes(DataFile());
    ASSERT_TRUE(AdjustmentFile::Parse(bytes, file, error)) << error;
    EXPECT_GE(file.creationTime, before);
    EXPECT_EQ(file.format, AdjustmentFileWriter::kFormatWord);
    ASSERT_EQ(file.records.size(), 5u);
    const uint32_t keys[5] = {0x000C0064, 0x000C00C8, 0x000C012C, 0x00240064, 0x002400C8};
    const size_t samples[5] = {850, 1701, 2552, 3 * 850, 3 * 1701}; // per side and line
    for (size_t m = 0; m < 5; ++m) {
        SCOPED_TRACE(m);
        const AdjustmentFile::Record& r = file.records[m];
        EXPECT_EQ(r.key, keys[m]);
        for (const auto* line : {&r.frontBlack, &r.frontWhite, &r.backBlack, &r.backWhite})
            EXPECT_EQ(line->size(), Pack12::PackedSize(samples[m]));
        // Plausible values: gains inside the search's limits, every LED lit and unsaturated.
        const uint8_t gainFront = r.values[0];
        const uint8_t gainBack = r.values[16];
        EXPECT_GE(gainFront, 35);
        EXPECT_LE(gainBack, 255);
        for (size_t at : {4u, 6u, 8u, 20u, 22u, 24u}) {
            const int led = r.values[at] << 8 | r.values[at + 1];
            EXPECT_GE(led, 1);
            EXPECT_LT(led, 8191);
        }
        // White well above black in the reference lines.
        std::vector<uint16_t> black(samples[m]), white(samples[m]);
        Pack12::Unpack(r.frontBlack.data(), samples[m], black.data());
        Pack12::Unpack(r.frontWhite.data(), samples[m], white.data());
        EXPECT_LT(*std::max_element(black.begin(), black.end()), 400);
        EXPECT_GT(*std::min_element(white.begin(), white.end()), 2500);
    }
    EXPECT_EQ(file.records.back().next + 4, bytes.size());
    EXPECT_NEAR(double(bytes.size()), 76832, 1); // about 77 KB: more than one 64 KB region

    // What went into flash is the file: the scanner is in its boot program now.
    EXPECT_TRUE(scanner->DownloadMode());
    CMemoryBlock flash(0x80000, nullptr, uint32_t(bytes.size()));
    scanner->ReadFlash(flash);
    EXPECT_EQ(flash.Bytes(), bytes);
    // Both regions the file covers were erased, each once.
    EXPECT_EQ(Sent().CountStartingWith("2C 00 00 08 00 00"), 1u);
    EXPECT_EQ(Sent().CountStartingWith("2C 00 00 09 00 00"), 1u);
    EXPECT_EQ(Sent().Count("BOOT"), 1u);
    // The boot's settle, pauses while the device is away, the read-back.
    const std::vector<int32_t> waits = Waits();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits.front(), 2000);
    EXPECT_EQ(waits.back(), 4000);

    const std::vector<std::string> status = StatusTexts();
    ExpectInOrder(status, {"Sensor Adjustment Start...", "LED Adjustment...", "Offset Adjustment ...",
                           "Anapro Adjustment...", "Gain Adjustment...", "Bit Adjustment...", "Write...",
                           "Sensor Adjustment success", "Change Boot Mode...", "Touch Scanner...",
                           "Write Flash ...", "Read Flash ...", "Compare data..."});
    EXPECT_EQ(std::count(status.begin(), status.end(), std::string("Write...")), 5);
    const std::string log = LogText();
    for (const char* line :
         {"CScanner::WriteAdjustDataToScanner Start\r\n", "change boot mode OK\r\n", "touch scanner OK\r\n",
          "AdjDataFile read OK\r\n", "make AdjData OK\r\n", "read AdjDataFile OK\r\n", "write flash OK\r\n",
          "read flash OK\r\n", "CScanner::WriteAdjustDataToScanner End\r\n",
          "/**************anapro data***************/\r\n", "BackAndFBBlueGrayEven:"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The table the write-back stored checks whole, with nothing but flash reads; the same
// table cut short where a stopped write-back leaves it is incomplete from the cut on.
TEST_F(VirtualCalibrationRun, StoredTableIsCheckedWithFlashReadsOnly)
{
    Start();
    ASSERT_EQ(ErrorOf([&] { scanner->FullSensorAdjustment(); }), "");
    const std::vector<uint8_t> bytes = FileBytes(DataFile());
    const size_t before = Sent().Size();
    StatusTexts(); // the adjustment's lines
    const StoredAdjustmentTable whole = StoredAdjustmentTable::Read(*scanner);
    EXPECT_EQ(whole.state, StoredAdjustmentTable::State::Complete) << whole.Description();
    EXPECT_EQ(whole.layout.end, bytes.size());
    EXPECT_EQ(whole.layout.records.size(), 5u);
    const std::vector<TracedCommand> sent = Sent().From(before).Commands();
    EXPECT_EQ(size_t(whole.reads), sent.size());
    // Each chunk once, of 1024 bytes inside the area, and fewer than the table has: the
    // lines' bytes in between are not read.
    std::set<std::string> distinct;
    for (const TracedCommand& c : sent) {
        EXPECT_EQ(c.name, "READ FLASH") << c.cdb;
        EXPECT_GE(c.Field(2, 4), 0x80000u) << c.cdb;
        EXPECT_LT(c.Field(2, 4), 0xA0000u) << c.cdb;
        EXPECT_EQ(c.Field(6, 3), 1024u) << c.cdb;
        distinct.insert(c.cdb);
    }
    EXPECT_EQ(distinct.size(), sent.size());
    EXPECT_LT(sent.size(), bytes.size() / 1024);
    EXPECT_TRUE(StatusTexts().empty()); // no progress lines

    // A write-back stopped after 33 chunks: both regions erased, the rest never written.
    scanner->EraseFlash(0x80000);
    scanner->EraseFlash(0x90000);
    scanner->WriteFlash(0x80000, ByteBuffer(bytes.data(), 33 * 1024));
    const StoredAdjustmentTable cut = StoredAdjustmentTable::Read(*scanner);
    EXPECT_EQ(cut.state, StoredAdjustmentTable::State::Incomplete) << cut.Description();
    EXPECT_EQ(cut.layout.end, 33u * 1024);
    EXPECT_NE(cut.Description().find("record 4 (color100)"), std::string::npos) << cut.Description();
}

TEST_F(VirtualCalibrationRun, WriteBackInDownloadModeErasesEveryRegionItCovers)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Start(options);
    ASSERT_TRUE(scanner->DownloadMode());
    // The second region holds old bits: without its erase the compare would fail.
    scanner->WriteFlash(0x90000, ByteBuffer(std::vector<uint8_t>(1024, 0x00).data(), 1024));
    const std::string path = SmallFile(70000);
    ASSERT_EQ(ErrorOf([&] { scanner->WriteAdjustDataToScanner(path); }), "");
    EXPECT_EQ(Sent().Count("BOOT"), 0u);
    EXPECT_EQ(Waits(), std::vector<int32_t>{4000});
    CMemoryBlock flash(0x80000, nullptr, 70000);
    scanner->ReadFlash(flash);
    EXPECT_EQ(flash.Bytes(), FileBytes(path));
}

TEST_F(VirtualCalibrationRun, WriteBackRefusesFilesThatCannotBeStored)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Start(options);
    const std::string empty = Dir() + "/empty.dat";
    TestEnvironment::WriteFile(empty, "");
    EXPECT_EQ(ErrorOf([&] { scanner->WriteAdjustDataToScanner(empty); }), "no memory");
    EXPECT_EQ(ErrorOf([&] { scanner->WriteAdjustDataToScanner(Dir() + "/none.dat"); }),
              "No such file or directory");
    // A file that is not the one this run wrote never reaches the flash.
    const std::string path = SmallFile(100);
    const std::vector<uint8_t> written(100, 1);
    EXPECT_NE(ErrorOf([&] { scanner->WriteAdjustDataToScanner(path, &written); }), "");
    EXPECT_EQ(Sent().Count("ERASE FLASH"), 0u);
    EXPECT_EQ(Sent().Count("WRITE FLASH"), 0u);
}

TEST_F(VirtualCalibrationRun, AnUnwritableDataFileStopsTheAdjustmentBeforeItStarts)
{
    Start();
    // An older file stays behind a folder of the same name: it must not be stored.
    std::filesystem::create_directories(DataFile());
    const std::string error = ErrorOf([&] { scanner->FullSensorAdjustment(); });
    EXPECT_NE(error.find("TovikData.dat"), std::string::npos) << error;
    EXPECT_EQ(Sent().Count("SCAN"), 0u);
    EXPECT_EQ(Sent().Count("BOOT"), 0u);
}

TEST_F(VirtualCalibrationRun, ScannerThatDoesNotComeBackAfterTheBootCommand)
{
    VirtualScannerOptions options;
    options.faults = {"no-reconnect"};
    Start(options);
    SetSetting("Reconnect Timeout", 30);
    const std::string path = SmallFile(100);
    const std::string error = ErrorOf([&] { scanner->WriteAdjustDataToScanner(path); });
    EXPECT_EQ(error, "The scanner did not come back in its boot program within 30 s. No scanner was found. "
                     "The scanner is not connected.");
    EXPECT_EQ(Sent().Count("WRITE FLASH"), 0u);
}

TEST_F(VirtualCalibrationRun, BadFlashCellFailsTheCompare)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    // 0x80123 is 291 bytes past the start of the write-back, inside the 5000 bytes written below.
    // A cell behind the end of the file would not be compared.
    options.faults = {"flash-bad-cell=0x80123"};
    Start(options);
    const std::string path = SmallFile(5000);
    EXPECT_EQ(ErrorOf([&] { scanner->WriteAdjustDataToScanner(path); }),
              "adjust data file doesn't correspond with read data");
}

// One row: a single fault, the mode it is run in, the stage to run and the exact error text. The
// same fault may stand in several rows, since the stage decides which check meets it first.
struct FaultCase {
    const char* fault;
    int samplesPerPixel;
    // Any text other than "connect" runs the sensor adjustment.
    const char* stage; // "connect" or "sensor"
    const char* error;
};

class VirtualCalibrationFaults : public VirtualCalibration,
                                 public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VirtualCalibrationFaults, SickScannerFailsWithTheTextOfTheCheck)
{
    const FaultCase& c = GetParam();
    VirtualScannerOptions options;
    options.faults = {c.fault};
    Start(options);
    scanner->SetCalibrationMode(c.samplesPerPixel, 12, 100);
    const std::string error = ErrorOf([&] {
        // The conversion to std::string makes this a comparison of the characters. Two plain char
        // pointers would be compared by address.
        if (std::string(c.stage) == "connect")
            scanner->ConnectCheck();
        else
            scanner->SensorAdjustment();
    });
    // The whole text has to match. A run without any failure gives an empty text and fails here
    // too, because no row expects one.
    EXPECT_EQ(error, c.error);
}

// The weak LEDs are run with three samples per pixel, where each colour has its own plane. The
// dead pixel stands in both stages: the connect check reports the connector, the sensor adjustment
// the white level.
INSTANTIATE_TEST_SUITE_P(
    Faults, VirtualCalibrationFaults,
    ::testing::Values(
        FaultCase{"dead-pixel=1000", 3, "connect",
                  "Image sensor connect check error.\n Please check connector and shading paper."},
        FaultCase{"dead-pixel=1000", 1, "sensor", "White Level Error - Front"},
        FaultCase{"low-black-floor=back", 1, "sensor", "Adjustment failed."},
        FaultCase{"weak-led=back-red", 3, "sensor", "White Level Error - Back"},
        FaultCase{"weak-led=front-blue", 3, "sensor", "White Level Error - Front"},
        // Green, the most sensitive colour, too: no gain makes up for the weak LED.
        FaultCase{"weak-led=back-green", 3, "sensor", "White Level Error - Back"},
        FaultCase{"saturated-sensor=front", 1, "sensor", "Adjustment failed."}));

TEST_F(VirtualCalibration, HealthyScannerPassesEveryCheckInEachMode)
{
    Start();
    ASSERT_EQ(ErrorOf([&] { scanner->ConnectCheck(); }), "");
    // Both modes run on the same scanner object after the connect check, so results left over from
    // an earlier run would show in the count below.
    for (int spp : {1, 3}) {
        scanner->SetCalibrationMode(spp, 12, 200);
        ASSERT_EQ(ErrorOf([&] { scanner->SensorAdjustment(); }), "");
        for (const CalibrationCheck& check : scanner->CalibrationData().m_checks)
            EXPECT_TRUE(check.passed) << check.name;
        // The list holds the last run only: 4 checks for gray, then 8 for colour, not 12.
        EXPECT_EQ(scanner->CalibrationData().m_checks.size(), spp == 1 ? 4u : 8u);
    }
}

TEST_F(VirtualCalibration, WeakLedEndsItsSearchAtFullOnTime)
{
    VirtualScannerOptions options;
    options.faults = {"weak-led=back-red"};
    Start(options);
    scanner->SetCalibrationMode(3, 12, 100);
    // The LED step alone accepts a weak LED and returns normally. The white level check of the
    // whole sensor adjustment is what rejects it, as the table of faults shows.
    scanner->LedAdjustment();
    const LedPair& leds = scanner->Adjustment().m_adjustedLeds;
    // Both red values of the back end at the limit, while the other side and the other colour stay
    // below it. The fault must not spread to searches it does not concern.
    EXPECT_EQ(leds.Back.Red, 8191);
    EXPECT_EQ(leds.Back.OppositeRed, 8191);
    EXPECT_LT(leds.Front.Red, 8191);
    EXPECT_LT(leds.Back.Green, 8191);
}

TEST_F(VirtualCalibration, SaturatedSensorRunsIntoTheGainSearchLimit)
{
    VirtualScannerOptions options;
    options.faults = {"saturated-sensor=front"};
    Start(options);
    scanner->SetCalibrationMode(1, 12, 100);
    EXPECT_EQ(ErrorOf([&] { scanner->AnaproAdjustment(); }), "Adjustment failed.");
    // The error shown to the user is short, so the log has to carry the limits and the number of
    // passes. The text is matched letter by letter as the log writes it.
    EXPECT_NE(LogText().find("GainAdjsutment: no gain within 35 .. 255 after 32 passes"), std::string::npos);
}

// ---- raw capture ----

std::string Tool(const std::string& name)
{
    // A fixed path, so the result does not depend on the PATH of the test run.
    return "/usr/bin/" + name;
}

TEST_F(VirtualCalibration, RawCaptureWritesTheTiffAndBmpFiles)
{
    Start();
    SetSetting("GetRawImage", 1);
    SetSetting("Scan Length", 12);
    for (int spp : {1, 3}) {
        SCOPED_TRACE(spp);
        scanner->SetCalibrationMode(spp, 12, 100);
        scanner->Settings().m_duplex = 1;
        const std::string tiff = Dir() + "/capture.tif";
        ASSERT_EQ(ErrorOf([&] { scanner->CaptureRawImage(tiff); }), "");
        for (const std::string& path : {tiff, Paths::TempDirectory() + "nama.tif"}) {
            const ProcessResult info = RunProcess(Tool("tiffinfo"), {path});
            ASSERT_EQ(info.exitCode, 0) << info.err;
            EXPECT_NE(info.out.find("Image Width: 850 Image Length: 12"), std::string::npos) << info.out;
            EXPECT_NE(info.out.find(spp == 3 ? "Samples/Pixel: 3" : "Samples/Pixel: 1"), std::string::npos);
        }
        // The BMP holds the high 8 bits of the same pixels, colour in its own order.
        const ProcessResult pixels =
            RunProcess(Tool("python3"),
                       {"-c",
                        "import sys\nfrom PIL import Image\n"
                        "b = Image.open(sys.argv[2])\nprint(b.mode, *b.size)\nprint(b.getpixel((10, 8)))\n",
                        tiff, "shading.bmp", std::to_string(spp)});
        ASSERT_EQ(pixels.exitCode, 0) << pixels.err;
        EXPECT_EQ(pixels.out.substr(0, pixels.out.find('\n')), spp == 1 ? "L 850 12" : "RGB 850 12");
        const ProcessResult txt = RunProcess(Tool("convert"), {tiff + "[1x1+10+8]", "txt:-"});
        ASSERT_EQ(txt.exitCode, 0) << txt.err;
        const std::string row = txt.out.substr(txt.out.find('(') + 1);
        std::vector<int> t;
        for (size_t at = 0; t.size() < 3 && at < row.size();) {
            t.push_back(std::stoi(row.substr(at)));
            at = row.find(',', at);
            if (at == std::string::npos)
                break;
            ++at;
        }
        const std::string bmpPixel = pixels.out.substr(pixels.out.find('\n') + 1);
        if (spp == 1) {
            EXPECT_EQ(std::stoi(bmpPixel), t[0] >> 4);
        } else {
            // Line 8 is on the sheet (the lines before its edge are dark); the page is a little
            // darker in each later plane: red > green > blue.
            EXPECT_GT(t[0], t[1]);
            EXPECT_GT(t[1], t[2]);
            EXPECT_EQ(bmpPixel, "(" + std::to_string(t[0] >> 4) + ", " + std::to_string(t[1] >> 4) + ", " +
                                    std::to_string(t[2] >> 4) + ")\n");
        }
        EXPECT_TRUE(std::filesystem::exists("nama.bmp"));
    }
}

// The image data as it came over the wire: every READ(10) of an image, short ones too.
class WireRecordingScanner : public CScanner {
public:
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override
    {
        // Opcode 0x28 is READ(10), and a zero in byte 2 selects image data. Reads of other data
        // types pass through unrecorded.
        const bool image = block.GetByte(0) == 0x28 && block.GetByte(2) == 0;
        try {
            // The buffer is filled by this call, so the copy can only follow it.
            CScanner::Read(block, data, length);
            if (image)
                wire.insert(wire.end(), data, data + length);
        } catch (const CCmdError& e) {
            // The residue is the part that did not arrive. With 1000 bytes asked for and a residue
            // of 200, the first 800 are kept; the rest of the buffer is not scanner data.
            if (image && e.ShortTransfer())
                wire.insert(wire.end(), data, data + (length - int32_t(e.Residue())));
            // The same exception goes on to the caller, so recording does not change how a short
            // read is handled.
            throw;
        }
    }
    // Grows over all reads until a test clears it.
    std::vector<uint8_t> wire;
};

// Sample i of a 12-bit packed run, straight from the byte layout.
uint16_t PackedSample(const uint8_t* run, size_t i)
{
    const uint8_t* p = run + i / 2 * 3;
    // The bytes 34 A2 BC hold two samples. The even one is 0xA234 & 0x0FFF = 0x234, the odd one
    // 0xBCA2 >> 4 = 0xBCA. Working this out here keeps the expected values independent of Pack12.
    return i % 2 == 0 ? uint16_t((p[0] | p[1] << 8) & 0x0FFF) : uint16_t((p[1] | p[2] << 8) >> 4);
}

// All samples of an image file as ImageMagick reads them: gray or RGB, 8 or 16 bits.
std::vector<uint16_t> ImageSamples(const std::string& path, bool colour, int depth)
{
    const ProcessResult r =
        RunProcess(Tool("convert"), {path, "-endian", "LSB", "-depth", std::to_string(depth),
                                     std::string(colour ? "rgb" : "gray") + ":-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint16_t> samples;
    const auto* bytes = reinterpret_cast<const uint8_t*>(r.out.data());
    for (size_t i = 0; i < r.out.size(); i += size_t(depth / 8))
        samples.push_back(depth == 8 ? bytes[i] : uint16_t(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

TEST_F(VirtualCalibration, RawCaptureFilesHoldTheFrontSideOfTheLinesAsScanned)
{
    Start();
    scanner->Close();
    auto recording = std::make_unique<WireRecordingScanner>();
    WireRecordingScanner& wire = *recording;
    UseScanner(std::move(recording));
    scanner->LoadCalibrationSettings();
    ASSERT_TRUE(scanner->Connect(CServiceToolApp::DevicePatterns()));
    SetSetting("Scan Length", 6);
    for (int spp : {1, 3}) {
        SCOPED_TRACE(spp);
        scanner->SetCalibrationMode(spp, 12, 100);
        scanner->Settings().m_duplex = 1;
        wire.wire.clear();
        const std::string tiff = Dir() + "/capture.tif";
        ASSERT_EQ(ErrorOf([&] { scanner->CaptureRawImage(tiff); }), "");

        // Each component line holds front and back samples in turn (F0, B0, F1, ...).
        const size_t width = 850, lines = 6, planeBytes = Pack12::PackedSize(2 * width);
        ASSERT_EQ(wire.wire.size(), lines * size_t(spp) * planeBytes);
        std::vector<uint16_t> front; // pixel order: red, green, blue
        for (size_t l = 0; l < lines; ++l)
            for (size_t x = 0; x < width; ++x)
                for (size_t c = 0; c < size_t(spp); ++c)
                    front.push_back(
                        PackedSample(wire.wire.data() + (l * size_t(spp) + c) * planeBytes, 2 * x));
        EXPECT_EQ(ImageSamples(tiff, spp == 3, 16), front);
        std::vector<uint16_t> high(front);
        for (uint16_t& v : high)
            v >>= 4;
        EXPECT_EQ(ImageSamples("shading.bmp", spp == 3, 8), high);
    }
}

TEST_F(VirtualCalibration, RawCaptureReportsWhatItCouldNotWrite)
{
    Start();
    scanner->SetCalibrationMode(1, 12, 100);
    SetSetting("Scan Length", 4);
    // A folder of that name in the current directory makes the bitmap impossible to write, while
    // the TIFF in another folder is not affected.
    std::filesystem::create_directories("shading.bmp");
    const std::string error = ErrorOf([&] { scanner->CaptureRawImage(Dir() + "/capture.tif"); });
    EXPECT_NE(error.find("shading.bmp"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(Dir() + "/capture.tif"));

    scanner->Settings().m_SensorPath = 32;
    // shading.bmp is still a folder here, so this text also shows that the line order is checked
    // before the bitmap is written.
    EXPECT_EQ(ErrorOf([&] { scanner->CaptureRawImage(Dir() + "/flatbed.tif"); }), "not line order");
}

// The images of fixed names, in a temporary and a current folder that other users share
// (as /tmp): where another user's run left them, the capture still writes its own, into
// the user's private folder in each, and leaves theirs alone.
TEST_F(VirtualCalibration, RawCaptureInSharedFoldersWritesIntoTheUsersOwnFolder)
{
    Start();
    SetSetting("GetRawImage", 1);
    SetSetting("Scan Length", 4);
    scanner->SetCalibrationMode(1, 12, 100);
    const OtherUser::SharedFolder shared;
    const std::vector<std::string> names = {"nama.tif", "nama.bmp", "shading.bmp"};
    if (OtherUser::Available()) {
        ASSERT_TRUE(OtherUser::Run([&] {
            for (const std::string& name : names) {
                const int fd =
                    ::open((shared.Path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0 || ::write(fd, "theirs", 6) != 6 || ::close(fd) != 0)
                    return false;
            }
            return true;
        }));
    }
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string savedTemp = oldTemp ? oldTemp : "";
    const std::filesystem::path savedFolder = std::filesystem::current_path();
    ::setenv("TMPDIR", shared.Path().c_str(), 1);
    std::filesystem::current_path(shared.Path());
    const std::string error = ErrorOf([&] { scanner->CaptureRawImage(Dir() + "/capture.tif"); });
    std::filesystem::current_path(savedFolder);
    ::setenv("TMPDIR", savedTemp.c_str(), 1);

    EXPECT_EQ(error, "");
    const std::string own = shared.Path() + "/toviktool-" + std::to_string(::geteuid()) + "/";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_GT(TestEnvironment::ReadFile(own + name).size(), 100u);
        if (OtherUser::Available()) {
            EXPECT_EQ(TestEnvironment::ReadFile(shared.Path() + "/" + name), "theirs");
        } else {
            EXPECT_FALSE(std::filesystem::exists(shared.Path() + "/" + name));
        }
    }
}

} // namespace

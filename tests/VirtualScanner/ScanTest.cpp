#include "VScannerFixture.h"

#include "Bytes/Packed12.h"
#include "VirtualScanner/ScanImage.h"
#include "VirtualScanner/SeededNoise.h"
#include "VirtualScanner/SheetKinds.h"
#include "VirtualScanner/SheetRows.h"

#include <algorithm>

namespace {

constexpr uint32_t kBlock = 1048576;

ScsiResult ReadImage(Scanner& device, uint32_t n)
{
    return device.In(Cdb10(0x28, 0, 0, n), n);
}

uint32_t Residue(const ScsiResult& r)
{
    return BigEndian(&r.sense[3], 4);
}

// Reads until the short transfer; returns the bytes of the image.
uint64_t ReadAll(Scanner& device, uint32_t block)
{
    uint64_t total = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        const ScsiResult r = ReadImage(device, block);
        total += r.dataIn.size();
        if (r.checkCondition) {
            EXPECT_EQ(r.SenseKey(), 0);
            EXPECT_EQ(r.sense[2] & 0x20, 0x20);
            EXPECT_EQ(r.sense[0], 0xF0);
            EXPECT_EQ(Residue(r), block - r.dataIn.size());
            return total;
        }
        EXPECT_EQ(r.dataIn.size(), block);
    }
    ADD_FAILURE() << "no end of image";
    return total;
}

} // namespace

TEST(VScannerScan, ImageEndsWithAShortTransferCarryingTheResidue)
{
    Scanner device;
    // 300 dpi gray, 8 bits: 2 inch wide (600 pixels), 1 inch long (300 lines).
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 300, 2400, 1200, 2, 8))));
    ASSERT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00})));
    const uint64_t size = 600ull * 300;
    const ScsiResult first = ReadImage(device, 100000);
    ASSERT_TRUE(IsGood(first));
    const ScsiResult last = ReadImage(device, 100000);
    ASSERT_TRUE(last.checkCondition);
    EXPECT_EQ(last.dataIn.size(), size - 100000);
    EXPECT_EQ(Residue(last), 100000 - (size - 100000));
    EXPECT_EQ(last.sense[2], 0x20);
    // The sense of the short transfer is what REQUEST SENSE reports.
    const Bytes sense = device.RequestSense();
    EXPECT_EQ(sense[2], 0x20);
    EXPECT_EQ(BigEndian(&sense[3], 4), Residue(last));
    // After the end: nothing more, the whole request is residue.
    const ScsiResult after = ReadImage(device, 4096);
    EXPECT_TRUE(after.checkCondition);
    EXPECT_TRUE(after.dataIn.empty());
    EXPECT_EQ(Residue(after), 4096u);

    // A page is white with dark margins only where the registration leaves them.
    EXPECT_GT(first.dataIn[300 * 600 / 2], 150);
}

TEST(VScannerScan, DuplexTwelveBitColourHasTheLineLayoutSize)
{
    Scanner device;
    // 600 dpi, 1001 pixels (an odd count), 8 lines, colour, 12 bits, both sides.
    const uint32_t width = 1001 * 2;
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 600, width, 16, 5, 12))));
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(1, 600, width, 16, 5, 12))));
    ASSERT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 2, 0}, {0xFE, 0xFE})));
    const uint64_t bytesPerLine = 3 * (((2ull * 12 * 1001 + 15) & ~15ull) / 8);
    EXPECT_EQ(ReadAll(device, kBlock), bytesPerLine * 8);
}

TEST(VScannerScan, TwelveBitPackingPutsTheLowBitsFirst)
{
    const uint16_t samples[3] = {0xABC, 0x123, 0xFED};
    uint8_t out[5] = {};
    ASSERT_EQ(Packed12::Pack(samples, 3, out), 5u);
    EXPECT_EQ(out[0], 0xBC);
    EXPECT_EQ(out[1], 0x3A);
    EXPECT_EQ(out[2], 0x12);
    EXPECT_EQ(out[3], 0xED);
    EXPECT_EQ(out[4], 0x0F);
}

TEST(VScannerScan, LitCaptureFollowsGainAndBlackCaptureStaysDark)
{
    Scanner device;
    auto capture = [&](uint8_t id) {
        EXPECT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {id})));
        const ScsiResult r = ReadImage(device, kBlock);
        EXPECT_TRUE(r.checkCondition);
        uint64_t sum = 0;
        for (uint8_t b : r.dataIn) {
            sum += b;
        }
        return r.dataIn.empty() ? 0.0 : double(sum) / double(r.dataIn.size());
    };
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 600, 10208, 16, 2, 8))));
    const double white = capture(254);
    const double black = capture(255);
    EXPECT_GT(white, 4 * black);
    Bytes anapro = device.In(Cdb10(0xE0, 0, 0, 32), 32).dataIn;
    anapro[0] = 120; // channel 1 gain up
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xE1, 0, 0, 32), anapro)));
    EXPECT_GT(capture(254), white * 1.2);
}

TEST(VScannerScan, CaptureLevelsFollowTheFrontEndModel)
{
    // 12-bit simplex gray capture over the whole sensor, values unpacked.
    Scanner device;
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 600, 10208, 16, 2, 12))));
    auto capture = [&](uint8_t id, const Bytes& anapro) {
        EXPECT_TRUE(IsGood(device.Out(Cdb10(0xE1, 0, 0, 32), anapro)));
        EXPECT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {id})));
        const Bytes data = ReadImage(device, kBlock).dataIn;
        std::vector<int> samples;
        for (size_t i = 0; i + 2 < data.size(); i += 3) {
            samples.push_back((data[i] | data[i + 1] << 8) & 0x0FFF);
            samples.push_back((data[i + 1] | data[i + 2] << 8) >> 4);
        }
        return std::pair<int, int>(*std::min_element(samples.begin(), samples.end()),
                                   *std::max_element(samples.begin(), samples.end()));
    };
    Bytes anapro(32, 0);
    anapro[0] = 1;  // gain of channel 1
    anapro[2] = 10; // offset of channel 1
    // Black floor: 10 + offset x 1371.8 / (335 - gain), plus up to 3 per pixel and noise.
    const auto [blackMin, blackMax] = capture(255, anapro);
    EXPECT_NEAR(blackMin, 51, 4);
    EXPECT_LT(blackMax, 66);
    // All LEDs at full on-time saturate the sensor somewhat below 4095.
    for (int i = 4; i < 16; i += 2) {
        anapro[size_t(i)] = 0x1F;
        anapro[size_t(i + 1)] = 0xFF;
    }
    const auto [saturationMin, saturationMax] = capture(254, anapro);
    EXPECT_GT(saturationMin, 2900);
    EXPECT_LT(saturationMax, 3300);
    // One LED alone: the level grows with its on-time.
    Bytes green(32, 0);
    green[0] = 1;
    green[2] = 10;
    green[6] = 0x01; // Green on-time 500
    green[7] = 0xF4;
    const int dim = capture(254, green).second;
    green[6] = 0x03; // 1000
    green[7] = 0xE8;
    const int bright = capture(254, green).second;
    EXPECT_NEAR(double(bright - blackMin) / double(dim - blackMin), 2.0, 0.05);
}

TEST(VScannerFaults, PaperFaultsStopScans)
{
    const Bytes window = WindowDescriptor(0, 200, 2400, 2400, 2, 8);
    struct Case {
        const char* fault;
        Expected sense;
    };
    for (const Case& c : {Case{"paper-jam", {3, 0x80, 0x00}}, Case{"cover-open", {3, 0x80, 0x01}},
                          Case{"empty-feeder", {3, 0x3A, 0x00}}}) {
        SCOPED_TRACE(c.fault);
        VirtualScannerOptions options;
        options.faults = {c.fault};
        Scanner device(options);
        ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), window)));
        EXPECT_TRUE(IsCheck(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00}), c.sense));
    }
    VirtualScannerOptions options;
    options.faults = {"cover-open"};
    Scanner open(options);
    EXPECT_TRUE(IsCheck(open.Out(Cdb10(0xFF, 0x50, 0, 3), {0x00, 0xC8, 0x00}), {3, 0x80, 0x01}));
    const ScsiResult status = open.In(Cdb10(0xFF, 0x52, 0, 4), 4);
    EXPECT_NE(BigEndian(status.dataIn.data(), 4) & 0x04000004u, 0u);

    // A feeder that runs dry ends scanning the same way.
    Scanner device;
    device.Device().SetFeederSheets(1);
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), window)));
    ASSERT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00})));
    EXPECT_TRUE(IsCheck(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00}), {3, 0x3A, 0x00}));
}

TEST(VScannerDoubleFeed, ReadingsFollowTheDriveRegisterAndTheTarget)
{
    Scanner device;
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0xC9, 0, 1), {1}))); // adjust mode: steady readings
    auto reading = [&](uint8_t drive) {
        EXPECT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x80, 81, 1), {drive})));
        return int(device.In(Cdb10(0xFF, 0x55, 0, 16), 16).dataIn[2]);
    };
    EXPECT_GT(reading(10), reading(100));
    EXPECT_GT(reading(100), reading(200));

    // The thickness value of a page moves against the target of the double-feed data.
    auto thickness = [&](uint16_t target) {
        Bytes dfd = device.In(Cdb10(0xFF, 0x20, 0, 64), 64).dataIn;
        dfd[6] = uint8_t(target >> 8);
        dfd[7] = uint8_t(target);
        EXPECT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x21, 0, 64), dfd)));
        EXPECT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 200, 2400, 2400, 2, 8))));
        EXPECT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00})));
        const Bytes levels = device.In(Cdb10(0x28, 0x99, 0, 16), 16).dataIn;
        return int(BigEndian(&levels[1], 2)); // typical
    };
    EXPECT_EQ(thickness(100) - thickness(110), 10);
}

TEST(VScannerScan, ColourWindowSendsTheLinesItAsksFor)
{
    // Hosts give a colour window the Y resolution 100 whatever their line pitch, and its
    // top and length in units of that: n lines travel as n x 12.
    auto colourWindow = [](uint32_t lines) {
        Bytes w = WindowDescriptor(0, 300, 2400, lines * 12, 5, 8);
        w[12] = 0;
        w[13] = 100;
        return w;
    };
    auto pageBytes = [&](Scanner& device, uint32_t lines, bool fullLength) {
        Bytes page32(20, 0);
        page32[4] = 0x32;
        page32[5] = 0x0E;
        page32[7] = 0x01;
        page32[10] = fullLength ? 0x20 : 0x00;
        EXPECT_TRUE(IsGood(device.Out({0xD6, 0x10, 0, 0, 0x14, 0}, page32)));
        EXPECT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), colourWindow(lines))));
        EXPECT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00})));
        return ReadAll(device, kBlock);
    };
    Scanner device;
    EXPECT_EQ(pageBytes(device, 1000, false), 3ull * 600 * 1000);
    // A whole legal-size sheet at 300 dpi with the full-length flag: 4200 lines, far more
    // than 14 inch at 100 lines per inch.
    EXPECT_EQ(pageBytes(device, 4200, true), 3ull * 600 * 4200);
    // More lines than a legal-size sheet has at 1200 dpi is a bad window.
    EXPECT_TRUE(IsCheck(device.Out(Cdb10(0x24, 0, 0, 52), colourWindow(16801)), {5, 0x26, 0}));
}

// Feeder pages are drawn from the sheet's rows, kept after the first page of a layout:
// the next page shows the same sheet with noise of its own, and a dead sensor pixel darkens
// its column in every line of the sheet.
TEST(VScannerScan, PagesOfOneLayoutShowTheSameSheetWithTheirOwnNoise)
{
    VirtualScannerOptions options;
    options.faults = {"dead-pixel=300"};
    Scanner device(options);
    // 200 dpi, 8 bits, 2 inches wide and 3 long from the left edge: pixel 100 covers sensor
    // pixels 300..302.
    auto page = [&] {
        EXPECT_TRUE(IsGood(device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(0, 200, 2400, 3600, 2, 8))));
        EXPECT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 1, 0}, {0x00})));
        Bytes all;
        for (;;) {
            const ScsiResult r = ReadImage(device, kBlock);
            all.insert(all.end(), r.dataIn.begin(), r.dataIn.end());
            if (r.checkCondition)
                return all;
        }
    };
    const Bytes first = page();
    const Bytes second = page();
    constexpr size_t kWidth = 400, kLines = 600;
    ASSERT_EQ(first.size(), kWidth * kLines);
    ASSERT_EQ(second.size(), first.size());
    size_t same = 0, close = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        same += first[i] == second[i];
        close += std::abs(int(first[i]) - int(second[i])) <= 3;
    }
    EXPECT_EQ(close, first.size());         // noise of at most 24 in 12 bits: 3 in 8 bits
    EXPECT_LT(same, first.size() * 9 / 10); // but not the same noise
    // The dead pixel's column is dark where the sheet is, the paper around it bright.
    for (size_t line = 100; line < 110; ++line) {
        EXPECT_LT(first[line * kWidth + 100], 20) << line;
        EXPECT_GT(first[line * kWidth + 20], 150) << line; // the margin is plain paper
    }
}

namespace {

// A feeder page line as the scanner defines it, computed sample by sample from the sheet
// itself: the level under each sample (dark where a dead sensor pixel lies under it, and
// before the leading and after the trailing edge), plus the noise of the paper or of the
// dark read from the two seeded tables at the line's own place, cut to 12 bits and sent
// as the high 8 bits or packed.
Bytes ReferencePage(const ScanImage::Setup& s)
{
    using namespace SeededNoise;
    const size_t count = size_t(s.width) * size_t(s.sides);
    auto table = [&](int amplitude) {
        std::vector<int> t(SheetRows::kNoiseTable + count * size_t(s.components));
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = Noise(Hash(s.seed, uint64_t(amplitude), i), amplitude);
        return t;
    };
    const std::vector<int> paper = table(24), dark = table(16);
    const size_t componentBytes =
        ((uint64_t(s.sides) * uint64_t(s.bitsPerSample) * s.width + 15) & ~uint64_t(15)) / 8;
    Bytes page;
    std::vector<uint16_t> samples(count);
    for (uint32_t line = 0; line < s.lines; ++line) {
        const bool darkLine = line < s.topDarkLines || line + s.bottomDarkLines >= s.lines;
        const uint32_t y = darkLine ? 0 : uint32_t(uint64_t(line - s.topDarkLines) * 600 / s.lineResolution);
        const uint64_t at = Hash(s.seed, s.scanNumber, line);
        for (int c = 0; c < s.components; ++c) {
            const size_t from = (at + size_t(c) * count * 7) % SheetRows::kNoiseTable;
            for (size_t j = 0; j < count; ++j) {
                const int side = s.sides == 2 ? int(j % 2) : 0;
                const uint32_t x = uint32_t(s.sides == 2 ? j / 2 : j);
                const uint32_t sp = SheetRows::SensorPixel(s.leftSensorPixel, x, s.xResolution);
                const uint32_t spEnd =
                    std::max(SheetRows::SensorPixel(s.leftSensorPixel, x + 1, s.xResolution), sp + 1);
                const bool dead = std::any_of(s.deadPixels.begin(), s.deadPixels.end(),
                                              [&](uint32_t d) { return d >= sp && d < spEnd; });
                const int v = darkLine || dead
                                  ? 220 + dark[from + j]
                                  : s.sheet->Level(side, c, s.components, sp, y) + paper[from + j];
                samples[j] = uint16_t(std::clamp(v, 0, 4095));
            }
            const size_t start = page.size();
            if (s.bitsPerSample == 8) {
                for (uint16_t v : samples)
                    page.push_back(uint8_t(v >> 4));
            } else {
                for (size_t j = 0; j < count; j += 2) {
                    const uint16_t s1 = j + 1 < count ? samples[j + 1] : 0;
                    page.push_back(uint8_t(samples[j]));
                    page.push_back(uint8_t((samples[j] >> 8) | ((s1 & 0x0F) << 4)));
                    if (j + 1 < count)
                        page.push_back(uint8_t(s1 >> 4));
                }
            }
            page.resize(start + componentBytes, 0);
        }
    }
    return page;
}

} // namespace

// The page lines drawn from the sheet's kept rows are those of the definition, for every
// layout of a feeder page, whether the host reads whole lines, pieces that split lines, or
// one large block, and for a later page of the same layout (rows reused, other noise).
TEST(VScannerScan, FeederPageLinesAreTheSheetsLevelsWithTheTableNoise)
{
    struct Case {
        const char* name;
        uint32_t width, lines, resolution;
        int sides, components, bits;
        std::vector<uint32_t> dead;
        const char* sheet = "chart";
    };
    const Case cases[] = {
        {"gray 200 dpi, odd width", 1701, 300, 200, 1, 1, 8, {}},
        {"gray duplex 100 dpi, dead pixels", 851, 250, 100, 2, 1, 8, {600, 2401, 5103}},
        {"colour 150 dpi", 1275, 120, 150, 1, 3, 8, {1000}},
        {"colour duplex 12 bits, odd width", 637, 90, 75, 2, 3, 12, {}},
        {"gray 12 bits, odd width", 1701, 80, 200, 1, 1, 12, {7}},
        // Every band of the chart and the paper beyond the sheet's length.
        {"gray duplex 60 dpi, the whole length", 510, 900, 60, 2, 1, 8, {}},
        {"colour 40 dpi, the whole length", 340, 600, 40, 1, 3, 8, {2000}},
        {"white sheet, duplex colour", 340, 600, 40, 2, 3, 8, {}, "white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const PageGenerator> chart = MakePageGenerator(c.sheet);
        ScanImage::Setup setup;
        setup.width = c.width;
        setup.lines = c.lines;
        setup.bitsPerSample = c.bits;
        setup.components = c.components;
        setup.sides = c.sides;
        setup.xResolution = setup.lineResolution = c.resolution;
        setup.sheet = chart;
        setup.leftSensorPixel = 0;
        setup.topDarkLines = 7;
        setup.bottomDarkLines = 5;
        setup.deadPixels = c.dead;
        setup.seed = 3;
        setup.rows = std::make_shared<SheetRows>(
            chart, c.dead, SheetRows::Layout{c.width, c.sides, c.components, c.resolution, c.resolution, 0},
            setup.seed);
        for (uint64_t scan : {1, 2}) {
            setup.scanNumber = scan;
            const Bytes expected = ReferencePage(setup);
            for (size_t block : {size_t(999), size_t(kBlock)}) {
                SCOPED_TRACE(testing::Message() << "scan " << scan << ", blocks of " << block);
                ScanImage image(setup);
                ASSERT_EQ(image.TotalBytes(), expected.size());
                Bytes got(expected.size());
                for (size_t at = 0; at < got.size(); at += block)
                    image.Read(at, std::min(block, got.size() - at), got.data() + at);
                const auto diff = std::mismatch(got.begin(), got.end(), expected.begin());
                EXPECT_TRUE(diff.first == got.end())
                    << "first difference at byte " << (diff.first - got.begin()) << " of " << got.size();
            }
        }
    }
}

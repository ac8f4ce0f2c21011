#include "VScannerFixture.h"

#include "VirtualScanner/SheetKinds.h"

namespace {

// A feeder page at 100 dpi, 8 bits, both sides: the whole sheet width, 11 inches.
std::vector<Bytes> ScanLines(Scanner& device, uint8_t composition, uint32_t& bytesPerLine)
{
    for (uint8_t id : {0, 1})
        EXPECT_TRUE(IsGood(
            device.Out(Cdb10(0x24, 0, 0, 52), WindowDescriptor(id, 100, 10200, 13200, composition, 8))));
    EXPECT_TRUE(IsGood(device.Out({0x1B, 0, 0, 0, 2, 0}, {0x00, 0x01})));
    const int components = composition == 5 ? 3 : 1;
    bytesPerLine = uint32_t(components * ((2 * 8 * 850 + 15) & ~15) / 8);
    std::vector<Bytes> lines;
    for (;;) {
        const ScsiResult r = device.In(Cdb10(0x28, 0, 0, bytesPerLine), bytesPerLine);
        if (r.dataIn.size() < bytesPerLine)
            break;
        lines.push_back(r.dataIn);
    }
    return lines;
}

// The line of a point of the sheet, 1/600 inch from its leading edge: the default
// registration puts 4 dark lines before the edge at 100 dpi.
size_t LineAt(uint32_t y600)
{
    return 4 + y600 / 6;
}

} // namespace

TEST(VScannerPage, TheTestChartShowsWhichSideIsWhereInADuplexScan)
{
    Scanner device;
    uint32_t bytesPerLine = 0;
    const std::vector<Bytes> lines = ScanLines(device, 2, bytesPerLine);
    ASSERT_EQ(lines.size(), 1100u);
    // Gray duplex: front and back samples alternate.
    auto at = [&](int side, uint32_t x600, uint32_t y600) {
        return lines[LineAt(y600)][2 * (x600 / 6) + side];
    };
    using namespace PageChart;
    const uint32_t markY = (kMarkTop + kMarkBottom) / 2;
    struct Case {
        int side;
        uint32_t x600;
        bool ink;
    };
    for (const Case& c : {Case{0, kFrontMarkLeft + 200, true}, Case{1, kFrontMarkLeft + 200, false},
                          Case{0, kBackMarkLeft + 200, false}, Case{1, kBackMarkLeft + 200, true}}) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " x " << c.x600);
        EXPECT_EQ(at(c.side, c.x600, markY) < 64, c.ink) << int(at(c.side, c.x600, markY));
    }
    // The wedge rises to the right on the front, to the left on the back.
    const uint32_t wedgeY = (kWedgeTop + kWedgeBottom) / 2;
    EXPECT_LT(at(0, kWedgeLeft + 300, wedgeY) + 100, at(0, kWedgeRight - 300, wedgeY));
    EXPECT_GT(at(1, kWedgeLeft + 300, wedgeY), at(1, kWedgeRight - 300, wedgeY) + 100);
    // Dark lines before the leading edge, plain paper in the margin.
    EXPECT_LT(lines[1][2 * 40], 32);
    EXPECT_GT(at(0, kMargin / 2, markY), 180);
}

TEST(VScannerPage, ColourPatchesLieInTheirPlanes)
{
    Scanner device;
    uint32_t bytesPerLine = 0;
    const std::vector<Bytes> lines = ScanLines(device, 5, bytesPerLine);
    ASSERT_FALSE(lines.empty());
    using namespace PageChart;
    const Bytes& line = lines[LineAt((kPatchTop + kPatchBottom) / 2)];
    const uint32_t plane = bytesPerLine / 3;
    for (int side : {0, 1}) {
        for (int patch = 0; patch < 4; ++patch) {
            SCOPED_TRACE(testing::Message() << "side " << side << " patch " << patch);
            const uint32_t x = (kPatchLeft + uint32_t(patch) * kPatchWidth + kPatchWidth / 2) / 6;
            const Rgb expected = PatchColour(side, patch);
            const uint16_t want[3] = {expected.red, expected.green, expected.blue};
            for (int c = 0; c < 3; ++c) {
                const int got = line[c * plane + 2 * x + uint32_t(side)];
                EXPECT_NEAR(got, want[c] >> 4, 12) << "plane " << c;
            }
        }
    }
}

TEST(VScannerPage, KindsOfSheet)
{
    for (const std::string& kind : PageGeneratorKinds())
        EXPECT_NE(MakePageGenerator(kind), nullptr) << kind;
    EXPECT_EQ(MakePageGenerator("photo"), nullptr);
    VirtualScannerOptions options;
    options.sheet = "photo";
    EXPECT_THROW(VirtualScanner{options}, std::runtime_error);
    // The white sheet has no marks.
    const auto white = MakePageGenerator("white");
    EXPECT_GT(white->Level(0, 0, 1, PageChart::kFrontMarkLeft + 10, PageChart::kMarkTop + 10), 3000);
}

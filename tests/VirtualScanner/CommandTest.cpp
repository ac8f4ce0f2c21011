#include "VScannerFixture.h"

#include <string>

namespace {

std::string Text(const Bytes& b, size_t from, size_t n)
{
    return std::string(b.begin() + long(from), b.begin() + long(from + n));
}

const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const Bytes kInfoPage = {0x12, 0x01, 0xF0, 0x00, 0x1E, 0x00};

} // namespace

TEST(VScannerIdentity, InquiryCarriesVendorProductAndRevision)
{
    Scanner kv70;
    const ScsiResult r36 = kv70.In({0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_TRUE(IsGood(r36));
    ASSERT_EQ(r36.dataIn.size(), 36u);
    EXPECT_EQ(Text(r36.dataIn, 8, 28), "NORVALE KV-70           1.05");
    const ScsiResult r48 = kv70.In({0x12, 0, 0, 0, 48, 0}, 48);
    ASSERT_EQ(r48.dataIn.size(), 48u);
    EXPECT_EQ(Bytes(r48.dataIn.begin(), r48.dataIn.begin() + 36), r36.dataIn);

    VirtualScannerOptions options;
    options.model = "KV-30";
    options.revision = "2.01";
    Scanner kv30(options);
    EXPECT_EQ(Text(kv30.In({0x12, 0, 0, 0, 36, 0}, 36).dataIn, 8, 28), "NORVALE KV-30           2.01");
    EXPECT_EQ(kv30.Device().FriendlyName(), "NORVALE KV-30 USB");
    EXPECT_EQ(kv70.Device().FriendlyName(), "NORVALE KV-70 USB");
}

TEST(VScannerIdentity, InfoPageGeometryAndBootProgramRejection)
{
    Scanner device;
    const ScsiResult page = device.In(kInfoPage, 30);
    ASSERT_TRUE(IsGood(page));
    ASSERT_EQ(page.dataIn.size(), 30u);
    EXPECT_EQ(BigEndian(&page.dataIn[5], 2), 600u);
    EXPECT_EQ(BigEndian(&page.dataIn[7], 2), 600u);
    EXPECT_EQ(BigEndian(&page.dataIn[20], 4), 5104u);
    EXPECT_EQ(BigEndian(&page.dataIn[24], 4), 8400u);

    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Scanner boot(options);
    EXPECT_EQ(Text(boot.In({0x12, 0, 0, 0, 36, 0}, 36).dataIn, 32, 4), "B105");
    EXPECT_TRUE(IsCheck(boot.In(kInfoPage, 30), {5, 0x24, 0}));
    // The boot program knows only the identification, flash, memory and restart commands.
    EXPECT_TRUE(IsGood(boot.None(kTestUnitReady)));
    EXPECT_TRUE(IsGood(boot.In(AddressCdb(0x2E, 0x80000, 16), 16)));
    EXPECT_TRUE(IsCheck(boot.In({0xC5, 0, 0, 0, 8, 0}, 8), {5, 0x2C, 0}));
    EXPECT_TRUE(IsCheck(boot.In(Cdb10(0xFF, 0x52, 0, 4), 4), {5, 0x2C, 0}));
}

struct BadBlock {
    const char* what;
    Bytes cdb;
    DataDirection direction;
    Bytes out;
    size_t inLength;
    Expected sense;
};

TEST(VScannerSense, BadBlocksGiveTheirSenseAndRequestSenseReportsItOnce)
{
    const Bytes page(128, 0);
    Bytes badLeds(5, 0);
    badLeds[0] = 0x80;
    Bytes badWindow = WindowDescriptor(0, 300, 2400, 2400, 3, 8);
    const std::vector<BadBlock> cases = {
        {"unknown operation code", {0x99, 0, 0, 0, 0, 0}, DataDirection::None, {}, 0, {5, 0x20, 0}},
        {"6-byte code sent as 10 bytes",
         {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         DataDirection::None,
         {},
         0,
         {5, 0x24, 0}},
        {"unknown vendor sub-code", Cdb10(0xFF, 0x77, 0, 0), DataDirection::None, {}, 0, {5, 0x24, 0}},
        {"mode sense of an unknown page",
         {0xD5, 0x10, 0x33, 0, 0x14, 0},
         DataDirection::In,
         {},
         20,
         {5, 0x24, 0}},
        {"info page of 32 bytes", {0x12, 0x01, 0xF0, 0, 0x20, 0}, DataDirection::In, {}, 32, {5, 0x24, 0}},
        {"vendor page other than F0",
         {0x12, 0x01, 0xF1, 0, 0x1E, 0},
         DataDirection::In,
         {},
         30,
         {5, 0x24, 0}},
        {"flash chunk over 1024", AddressCdb(0x2E, 0x80000, 1025), DataDirection::In, {}, 1025, {5, 0x24, 0}},
        {"flash address outside the map",
         AddressCdb(0x2E, 0x110000, 16),
         DataDirection::In,
         {},
         16,
         {5, 0x24, 0}},
        {"erase outside the map", AddressCdb(0x2C, 0x3FFFFFFF, 0), DataDirection::None, {}, 0, {5, 0x24, 0}},
        {"status word of 3 bytes", Cdb10(0xFF, 0x52, 0, 3), DataDirection::In, {}, 3, {5, 0x24, 0}},
        {"page write of 127 bytes",
         Cdb10(0x2A, 0x8C, 0, 127),
         DataDirection::Out,
         Bytes(127, 0),
         0,
         {5, 0x1A, 0}},
        {"window of 48 bytes", Cdb10(0x24, 0, 0, 48), DataDirection::Out, Bytes(48, 0), 0, {5, 0x1A, 0}},
        {"data-in command sent as data-out",
         Cdb10(0x28, 0x8C, 0, 128),
         DataDirection::Out,
         page,
         0,
         {5, 0x24, 0}},
        {"host buffer shorter than the block's length",
         Cdb10(0x28, 0x8C, 0, 128),
         DataDirection::In,
         {},
         64,
         {5, 0x24, 0}},
        {"LED switch bits outside the six LEDs",
         Cdb10(0xFF, 0x53, 0, 5),
         DataDirection::Out,
         badLeds,
         0,
         {5, 0x26, 0}},
        {"window with composition 3", Cdb10(0x24, 0, 0, 52), DataDirection::Out, badWindow, 0, {5, 0x26, 0}},
        {"image read without a scan", Cdb10(0x28, 0, 0, 4096), DataDirection::In, {}, 4096, {5, 0x2C, 0}},
    };
    Scanner device;
    for (const BadBlock& c : cases) {
        SCOPED_TRACE(c.what);
        const ScsiResult r = device.Device().Execute(c.cdb.data(), c.cdb.size(), c.direction, c.out.data(),
                                                     c.out.size(), c.inLength);
        EXPECT_TRUE(IsCheck(r, c.sense));
        EXPECT_TRUE(r.dataIn.empty());
        const Bytes sense = device.RequestSense();
        ASSERT_EQ(sense.size(), 14u);
        EXPECT_EQ(sense[0], 0x70);
        EXPECT_EQ(sense[2], c.sense.key);
        EXPECT_EQ(sense[7], 10);
        EXPECT_EQ(sense[12], c.sense.asc);
        EXPECT_EQ(sense[13], c.sense.ascq);
        // Reported once: the next REQUEST SENSE has nothing to say.
        const Bytes cleared = device.RequestSense();
        EXPECT_EQ(cleared[2], 0);
        EXPECT_EQ(cleared[12], 0);
    }
    // A good command after a failure leaves no sense behind.
    device.None({0x99, 0, 0, 0, 0, 0});
    ASSERT_TRUE(IsGood(device.None(kTestUnitReady)));
    EXPECT_EQ(device.RequestSense()[12], 0);
}

TEST(VScannerFaults, MotorErrorFailsAllButInquirySenseAndDiagnostics)
{
    VirtualScannerOptions options;
    options.faults = {"motor-error=0E30"};
    Scanner device(options);
    EXPECT_TRUE(IsCheck(device.None(kTestUnitReady), {4, 0x80, 0x04}));
    EXPECT_TRUE(IsCheck(device.In(Cdb10(0xFF, 0x52, 0, 4), 4), {4, 0x80, 0x04}));
    EXPECT_TRUE(IsCheck(device.In(AddressCdb(0x2E, 0, 16), 16), {4, 0x80, 0x04}));
    const Bytes sense = device.RequestSense();
    EXPECT_EQ(sense[2], 4);
    EXPECT_EQ(sense[12], 0x80);
    EXPECT_EQ(sense[13], 0x04);
    EXPECT_TRUE(IsGood(device.In({0x12, 0, 0, 0, 36, 0}, 36)));
    const ScsiResult diagnostic = device.In({0x1C, 0, 0, 0, 8, 0}, 8);
    ASSERT_TRUE(IsGood(diagnostic));
    ASSERT_EQ(diagnostic.dataIn.size(), 8u);
    EXPECT_EQ(BigEndian(&diagnostic.dataIn[4], 4), 0x0E30u);

    Scanner healthy;
    EXPECT_EQ(BigEndian(&healthy.In({0x1C, 0, 0, 0, 8, 0}, 8).dataIn[4], 4), 0u);
}

TEST(VScannerFaults, ValidateFaultAcceptsKnownSpecsOnly)
{
    const std::vector<std::string> good = {
        "motor-error=0E30", "flash-bad-cell=80010", "slow-reconnect=5000", "no-reconnect",
        "paper-jam",        "cover-open",           "empty-feeder",        "dead-pixel=100"};
    const std::vector<std::string> bad = {
        "motor-error", "motor-error=XYZ", "flash-bad-cell=200000", "slow-reconnect=-1",
        "paper-jam=1", "lamp-broken",     "slow-reconnect=abc",    ""};
    std::string error;
    for (const std::string& fault : good) {
        EXPECT_TRUE(VirtualScanner::ValidateFault(fault, error)) << fault << ": " << error;
    }
    for (const std::string& fault : bad) {
        error.clear();
        EXPECT_FALSE(VirtualScanner::ValidateFault(fault, error)) << fault;
        EXPECT_FALSE(error.empty()) << fault;
    }
    VirtualScannerOptions options;
    options.faults = {"lamp-broken"};
    EXPECT_THROW(VirtualScanner{options}, std::runtime_error);
}

TEST(VScannerParameters, ParameterPageRoundTripAndSerialCheck)
{
    Scanner device;
    ScsiResult read = device.In(Cdb10(0x28, 0x8C, 0, 128), 128);
    ASSERT_TRUE(IsGood(read));
    Bytes page = read.dataIn;
    ASSERT_EQ(page.size(), 128u);
    EXPECT_EQ(Text(page, 108, 8), "DM000001");
    EXPECT_EQ(page[116], 0);
    page[4] = 0x00;
    page[5] = 0x01;
    page[6] = 0x02;
    page[7] = 0x03;
    const std::string serial = "AB123456";
    std::copy(serial.begin(), serial.end(), page.begin() + 108);
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x2A, 0x8C, 0, 128), page)));
    EXPECT_EQ(device.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn, page);

    Bytes badSerial = page;
    badSerial[110] = 0x01;
    EXPECT_TRUE(IsCheck(device.Out(Cdb10(0x2A, 0x8C, 0, 128), badSerial), {5, 0x26, 0}));
    EXPECT_EQ(device.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn, page);
}

TEST(VScannerParameters, SmallBlocksStoreWhatWasWritten)
{
    Scanner device;
    // Registration pairs: signed 16-bit values per qualifier.
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x48, 0, 4), {0x00, 0x0C, 0xFF, 0xF4})));
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x48, 1, 4), {0x00, 0x05, 0x00, 0x06})));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x47, 0, 4), 4).dataIn, (Bytes{0x00, 0x0C, 0xFF, 0xF4}));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x47, 1, 4), 4).dataIn, (Bytes{0x00, 0x05, 0x00, 0x06}));
    EXPECT_TRUE(IsCheck(device.In(Cdb10(0xFF, 0x47, 2, 4), 4), {5, 0x24, 0}));

    // Named parameters: read number 158 + i, write number 168 + i; the DFD register 80/81.
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x80, 170, 2), {0x12, 0x34})));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x80, 160, 2), 2).dataIn, (Bytes{0x12, 0x34}));
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x80, 81, 1), {0x42})));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x80, 80, 1), 1).dataIn, (Bytes{0x42}));
    EXPECT_TRUE(IsCheck(device.In(Cdb10(0xFF, 0x80, 170, 2), 2), {5, 0x24, 0}));

    // Adjustment data starts at the calibration defaults and is kept as written.
    Bytes adjust = device.In(Cdb10(0xFF, 0x1E, 0, 176), 176).dataIn;
    ASSERT_EQ(adjust.size(), 176u);
    EXPECT_EQ(BigEndian(&adjust[0], 2), 1023u);
    EXPECT_EQ(adjust[12], 15);
    EXPECT_EQ(adjust[16], 3);
    adjust[12] = 77;
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x1F, 0, 176), adjust)));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x1E, 0, 176), 176).dataIn, adjust);
    adjust[0] = 0x20; // an LED on-time above 8191
    EXPECT_TRUE(IsCheck(device.Out(Cdb10(0xFF, 0x1F, 0, 176), adjust), {5, 0x26, 0}));

    // Components end with an all-zero record.
    const Bytes main = device.In(Cdb10(0xFF, 0xCF, 0, 24), 24).dataIn;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main.data())), "MAIN FIRMWARE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main.data() + 16)), "1.05");
    EXPECT_EQ(device.In(Cdb10(0xFF, 0xCF, 40, 24), 24).dataIn, Bytes(24, 0));
}

TEST(VScannerPaperPath, StatusWordFollowsMotorsAndFeeder)
{
    Scanner device;
    auto status = [&](uint32_t length) {
        const ScsiResult r = device.In(Cdb10(0xFF, 0x52, 0, length), length);
        EXPECT_TRUE(IsGood(r));
        return r.dataIn;
    };
    const Bytes word = status(4);
    EXPECT_EQ(BigEndian(word.data(), 4) & 0x03000100u, 0x01000000u); // paper present, path empty
    EXPECT_EQ(status(2), Bytes(word.begin(), word.begin() + 2));

    const int sheets = device.Device().FeederSheets();
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x50, 0, 3), {0x00, 0xC8, 0x01})));
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x5E, 0, 3), {0x00, 0xC8, 0x01})));
    EXPECT_EQ(BigEndian(status(4).data(), 4) & 0x02000100u, 0x02000100u);
    EXPECT_EQ(device.Device().FeederSheets(), sheets - 1);
    // Pick roller reversed: the sheet leaves.
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x5E, 0, 3), {0x00, 0xC8, 0x03})));
    EXPECT_EQ(BigEndian(status(4).data(), 4) & 0x02000100u, 0u);

    device.Device().SetFeederSheets(0);
    EXPECT_EQ(BigEndian(status(4).data(), 4) & 0x01000000u, 0u);
    const ScsiResult state = device.In({0xC5, 0, 0, 0, 8, 0}, 8);
    EXPECT_EQ(BigEndian(state.dataIn.data(), 4) & 0x01000000u, 0u);
}

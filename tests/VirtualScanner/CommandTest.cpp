/*
 * Sends raw SCSI command blocks to a virtual scanner and compares status, sense and data with what
 * the modelled firmware must answer. Blocks go through the fixture's In, Out and None, or straight
 * to Execute where the direction or buffer length has to contradict the block. A failure leaves
 * sense (key, code, qualifier) for the next REQUEST SENSE, and window, scan and image read build
 * on each other, so the order of calls on one device matters. The last test needs no device: it
 * compares the rows of the firmware's command table pair by pair.
 */
#include "VScannerFixture.h"

#include "VirtualScanner/FirmwareModel.h"

#include <set>
#include <string>

namespace {

// Cuts n bytes starting at offset from, keeping padding spaces and zero bytes. Nothing is checked
// here, so from + n must not exceed b.size(); callers that can get a short answer assert its size
// first.
std::string Text(const Bytes& b, size_t from, size_t n)
{
    return std::string(b.begin() + long(from), b.begin() + long(from + n));
}

const Bytes kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
// Byte 1 is the vital-page bit, byte 2 the page code F0, and byte 4 the length 0x1E = 30, which
// must match the 30 bytes the callers ask for.
const Bytes kInfoPage = {0x12, 0x01, 0xF0, 0x00, 0x1E, 0x00};

} // namespace

TEST(VScannerIdentity, InquiryCarriesVendorProductAndRevision)
{
    Scanner kv70;
    // Byte 4 of the block is the allocation length and has to agree with the buffer length given
    // as second argument.
    const ScsiResult r36 = kv70.In({0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_TRUE(IsGood(r36));
    ASSERT_EQ(r36.dataIn.size(), 36u);
    // The 28 characters from offset 8 are three space-padded fields: vendor (8), product (16) and
    // revision (4). They end at byte 36, the end of the short answer.
    EXPECT_EQ(Text(r36.dataIn, 8, 28), "NORVALE KV-70           1.05");
    const ScsiResult r48 = kv70.In({0x12, 0, 0, 0, 48, 0}, 48);
    ASSERT_EQ(r48.dataIn.size(), 48u);
    // The longer answer only appends to the short one, so a host that reads 36 bytes sees the same
    // identity as one that reads 48.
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
    // The page's numbers are big-endian and not aligned: the two resolutions take bytes 5-6 and
    // 7-8, the two 4-byte values bytes 20-23 and 24-27, all within the 30 bytes asserted above.
    EXPECT_EQ(BigEndian(&page.dataIn[5], 2), 600u);
    EXPECT_EQ(BigEndian(&page.dataIn[7], 2), 600u);
    EXPECT_EQ(BigEndian(&page.dataIn[20], 4), 5104u);
    EXPECT_EQ(BigEndian(&page.dataIn[24], 4), 8400u);

    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Scanner boot(options);
    // Offset 32 is the revision field (8 + 8 + 16), where the boot program gives its own revision
    // instead of the main firmware's 1.05.
    EXPECT_EQ(Text(boot.In({0x12, 0, 0, 0, 36, 0}, 36).dataIn, 32, 4), "B105");
    // The same block that succeeded on the main program fails here as an invalid field (24), not
    // as an unknown operation code (20), because INQUIRY itself exists in the boot program.
    EXPECT_TRUE(IsCheck(boot.In(kInfoPage, 30), {5, 0x24, 0}));
    // The boot program knows only the identification, flash, memory and restart commands.
    EXPECT_TRUE(IsGood(boot.None(kTestUnitReady)));
    EXPECT_TRUE(IsGood(boot.In(AddressCdb(0x2E, 0x80000, 16), 16)));
    // Both commands are known to the main program, so the boot program answers 2C, wrong sequence,
    // rather than 20, unknown code. A host can tell "not now" from "not at all".
    EXPECT_TRUE(IsCheck(boot.In({0xC5, 0, 0, 0, 8, 0}, 8), {5, 0x2C, 0}));
    EXPECT_TRUE(IsCheck(boot.In(Cdb10(0xFF, 0x52, 0, 4), 4), {5, 0x2C, 0}));
}

// One refused block and the sense it must leave. The block's own length, out.size() and inLength
// are kept apart so that a case can make them disagree.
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
    // The top bit of the switch byte belongs to no LED. The block has the right length of 5, so
    // the refusal can only come from its content.
    Bytes badLeds(5, 0);
    badLeds[0] = 0x80;
    // The descriptor is complete and its other values are plausible; the fifth argument,
    // composition 3, is what must be refused.
    Bytes badWindow = WindowDescriptor(0, 300, 2400, 2400, 3, 8);
    // The additional sense code depends on where the mistake sits: 20 for the operation code, 24
    // for a field of the block, 1A for a wrong data-out length, 26 for bad content in data-out of
    // the right length, and 2C for a command out of sequence. So a 3-byte status read gives 24,
    // while a 127-byte page write gives 1A. Several cases miss a limit by one, such as 1025
    // against a flash chunk of at most 1024.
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
    // One device serves the whole list, so sense left over from one case would show up in the
    // next.
    Scanner device;
    for (const BadBlock& c : cases) {
        SCOPED_TRACE(c.what);
        // Execute is called directly because the direction and buffer length come from the case
        // and may contradict the block, for example a block asking for 128 bytes with a buffer of
        // 64.
        const ScsiResult r = device.Device().Execute(c.cdb.data(), c.cdb.size(), c.direction, c.out.data(),
                                                     c.out.size(), c.inLength);
        EXPECT_TRUE(IsCheck(r, c.sense));
        EXPECT_TRUE(r.dataIn.empty());
        const Bytes sense = device.RequestSense();
        // Fixed-format sense: the key is in byte 2, the code and qualifier in bytes 12 and 13.
        // Byte 7 counts what follows it, 8 + 10 = 18 bytes in the full format, although only the
        // first 14 are returned.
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
    // The fault's value is hexadecimal: 0E30 comes back as 0x0E30 in the diagnostic results below.
    options.faults = {"motor-error=0E30"};
    Scanner device(options);
    // The hardware error (key 4) takes precedence over what each block asks for. Status, the
    // status word and a flash read are unrelated commands, yet they fail with the same sense.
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
    // The host learns the particular motor error only here, since the sense above carries just the
    // general code. Bytes 4-7 hold it big-endian, and they are zero on a healthy device.
    EXPECT_EQ(BigEndian(&diagnostic.dataIn[4], 4), 0x0E30u);

    Scanner healthy;
    EXPECT_EQ(BigEndian(&healthy.In({0x1C, 0, 0, 0, 8, 0}, 8).dataIn[4], 4), 0u);
}

TEST(VScannerFaults, ValidateFaultAcceptsKnownFaultsOnly)
{
    // A fault is a bare name or name=value, and the name decides which form is legal. 4294967295
    // is 2^32 - 1, the largest count that flash-lost-write takes.
    const std::vector<std::string> good = {"motor-error=0E30",    "flash-bad-cell=80010",
                                           "slow-reconnect=5000", "no-reconnect",
                                           "paper-jam",           "cover-open",
                                           "empty-feeder",        "dead-pixel=100",
                                           "door-open",           "imprinter=no-head",
                                           "imprinter=16v-off",   "imprinter=unplugged",
                                           "leave-bus-after=1",   "flash-lost-write=4294967295"};
    // Covers a missing value, a value on a fault that takes none, signs and letters in numbers, an
    // unknown choice, an empty text, zero where counting starts at 1, and 2^32, which must be
    // refused instead of wrapping to 0.
    const std::vector<std::string> bad = {"motor-error",
                                          "motor-error=XYZ",
                                          "flash-bad-cell=200000",
                                          "slow-reconnect=-1",
                                          "paper-jam=1",
                                          "lamp-broken",
                                          "slow-reconnect=abc",
                                          "",
                                          "imprinter",
                                          "imprinter=dry",
                                          "door-open=1",
                                          "leave-bus-after=0",
                                          "leave-bus-after",
                                          "flash-lost-write=-3",
                                          "flash-lost-write=4294967296"};
    std::string error;
    for (const std::string& fault : good) {
        EXPECT_TRUE(VirtualScanner::ValidateFault(fault, error)) << fault << ": " << error;
    }
    for (const std::string& fault : bad) {
        // Clearing first makes each bad fault supply its own message; otherwise the text from an
        // earlier one would satisfy the check.
        error.clear();
        EXPECT_FALSE(VirtualScanner::ValidateFault(fault, error)) << fault;
        EXPECT_FALSE(error.empty()) << fault;
    }
    VirtualScannerOptions options;
    options.faults = {"lamp-broken"};
    // The constructor validates too, so a bad fault cannot be ignored silently. The braces matter:
    // with parentheses the statement would declare a new variable named options, and the faults
    // set above would not be passed.
    EXPECT_THROW(VirtualScanner{options}, std::runtime_error);
}

TEST(VScannerParameters, ParameterPageRoundTripAndSerialCheck)
{
    Scanner device;
    ScsiResult read = device.In(Cdb10(0x28, 0x8C, 0, 128), 128);
    ASSERT_TRUE(IsGood(read));
    Bytes page = read.dataIn;
    ASSERT_EQ(page.size(), 128u);
    // The serial number takes bytes 108-115 and is followed by a zero byte at 116.
    EXPECT_EQ(Text(page, 108, 8), "DM000001");
    EXPECT_EQ(page[116], 0);
    // Four different byte values make a swapped or dropped byte visible when the page is read
    // back.
    page[4] = 0x00;
    page[5] = 0x01;
    page[6] = 0x02;
    page[7] = 0x03;
    const std::string serial = "AB123456";
    // The new serial is exactly 8 characters, so the copy stops before byte 116 and the zero after
    // it stays in place.
    std::copy(serial.begin(), serial.end(), page.begin() + 108);
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0x2A, 0x8C, 0, 128), page)));
    EXPECT_EQ(device.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn, page);

    Bytes badSerial = page;
    // Byte 110 is the third character of the serial, and 0x01 is not printable. The refusal must
    // leave the stored page whole, which the read below confirms by comparing all 128 bytes.
    badSerial[110] = 0x01;
    EXPECT_TRUE(IsCheck(device.Out(Cdb10(0x2A, 0x8C, 0, 128), badSerial), {5, 0x26, 0}));
    EXPECT_EQ(device.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn, page);
}

TEST(VScannerParameters, SmallBlocksStoreWhatWasWritten)
{
    Scanner device;
    // Registration pairs: signed 16-bit values per qualifier.
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x48, 0, 4), {0x00, 0x0C, 0xFF, 0xF4})));
    // Qualifier 1 is written before qualifier 0 is read back, so a store shared by the two would
    // be noticed. The pair written first is 12 and -12: 0xFFF4 is -12 in 16 signed bits.
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x48, 1, 4), {0x00, 0x05, 0x00, 0x06})));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x47, 0, 4), 4).dataIn, (Bytes{0x00, 0x0C, 0xFF, 0xF4}));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x47, 1, 4), 4).dataIn, (Bytes{0x00, 0x05, 0x00, 0x06}));
    // Only qualifiers 0 and 1 have a pair; the next one is an invalid field of the block, hence
    // 24.
    EXPECT_TRUE(IsCheck(device.In(Cdb10(0xFF, 0x47, 2, 4), 4), {5, 0x24, 0}));

    // Named parameters: read number 158 + i, write number 168 + i; the DFD register 80/81.
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x80, 170, 2), {0x12, 0x34})));
    // Write number 170 is 168 + 2, so the same parameter is read as 158 + 2 = 160.
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x80, 160, 2), 2).dataIn, (Bytes{0x12, 0x34}));
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x80, 81, 1), {0x42})));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x80, 80, 1), 1).dataIn, (Bytes{0x42}));
    // A write number is no alias for reading: 170 accepted data above but is refused as a data-in
    // request.
    EXPECT_TRUE(IsCheck(device.In(Cdb10(0xFF, 0x80, 170, 2), 2), {5, 0x24, 0}));

    // Adjustment data starts at the calibration defaults and is kept as written.
    Bytes adjust = device.In(Cdb10(0xFF, 0x1E, 0, 176), 176).dataIn;
    ASSERT_EQ(adjust.size(), 176u);
    // The defaults are checked before anything is written to this device; later tests of stored
    // data depend on the device starting from known values.
    EXPECT_EQ(BigEndian(&adjust[0], 2), 1023u);
    EXPECT_EQ(adjust[12], 15);
    EXPECT_EQ(adjust[16], 3);
    adjust[12] = 77;
    ASSERT_TRUE(IsGood(device.Out(Cdb10(0xFF, 0x1F, 0, 176), adjust)));
    EXPECT_EQ(device.In(Cdb10(0xFF, 0x1E, 0, 176), 176).dataIn, adjust);
    // Only the high byte changes. The low byte is still 0xFF from the default 1023 (0x03FF), so
    // the value becomes 0x20FF = 8447. The length is right, hence sense 26 rather than 1A.
    adjust[0] = 0x20; // an LED on-time above 8191
    EXPECT_TRUE(IsCheck(device.Out(Cdb10(0xFF, 0x1F, 0, 176), adjust), {5, 0x26, 0}));

    // Components end with an all-zero record.
    const Bytes main = device.In(Cdb10(0xFF, 0xCF, 0, 24), 24).dataIn;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main.data())), "MAIN FIRMWARE");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(main.data() + 16)), "1.05");
    // An index past the last component is not an error. A host can count upward until it meets the
    // empty record, without knowing the number of components.
    EXPECT_EQ(device.In(Cdb10(0xFF, 0xCF, 40, 24), 24).dataIn, Bytes(24, 0));
}

namespace {

// Turns hex text such as "12 01 F0" into the bytes 0x12, 0x01, 0xF0. Digits must come in pairs,
// because each step consumes two characters: a lone last digit would carry p past the terminator.
// Text that is not hex makes std::stoul throw.
Bytes Hex(const char* text)
{
    Bytes bytes;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return bytes;
}

// One block in the tool's wording. inLength is both the buffer offered and the size the answer
// must have; it is 0 for commands that return nothing.
struct ToolCommand {
    const char* what;
    const char* cdb;
    DataDirection direction;
    Bytes out;       // data-out bytes
    size_t inLength; // data-in allocation
};

} // namespace

// Every command block the service tool sends, byte for byte as it sends it, in an order
// in which each one is legal: each must be answered with good status and its full data.
TEST(VScannerCommandSet, EveryToolCommandBlockIsAnswered)
{
    const auto in = DataDirection::In;
    const auto out = DataDirection::Out;
    const auto none = DataDirection::None;
    // A 4-byte header precedes the mode page. The page then gives its code 0x03 and the count 6 of
    // bytes that follow, so 4 + 2 + 6 = 12. The divisor 0x04B0 is 1200.
    Bytes units(12, 0);
    units[4] = 0x03;
    units[5] = 0x06;
    units[8] = 0x04; // 1200 units per inch
    units[9] = 0xB0;
    // Same layout as above with longer pages: 4 header bytes, code, count 0x0E = 14, and 14 bytes
    // of content make 20.
    Bytes page32(20, 0), page36(20, 0), page30(20, 0);
    page32[4] = 0x32, page32[5] = 0x0E, page32[6] = 2, page32[7] = 0x01;
    page36[4] = 0x36, page36[5] = 0x0E, page36[7] = 0x03;
    page30[4] = 0x30, page30[5] = 0x0E;
    // A colour test scan at 300 dpi over the whole sheet, as the tool describes it: the
    // Y resolution goes as 100, so 4200 lines travel as 50400.
    auto window = [](uint8_t id) {
        // Sizes are in units of 1/1200 inch. The width uses the real resolution, 2552 * 1200 / 300
        // = 10208, whereas the length is scaled by 100 and gives 50400.
        Bytes w = WindowDescriptor(id, 300, 2552 * 1200 / 300, 4200 * 1200 / 100, 5, 8);
        // Bytes 12-13 are the big-endian Y resolution. They must say 100 to match the length
        // computed above.
        w[12] = 0;
        w[13] = 100;
        return w;
    };
    Bytes leds(5, 0);
    leds[0] = 0x70;
    Bytes blink(8, 0);
    blink[2] = 2;
    Bytes chunk(1024);
    for (size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = uint8_t(i * 5);
    }
    Scanner device;
    // The write rows below send back what the device holds now. That gives them content which
    // passes the device's own checks, such as the one on the serial number.
    const Bytes pageData = device.In(Cdb10(0x28, 0x8C, 0, 128), 128).dataIn;
    const Bytes adjustData = device.In(Cdb10(0xFF, 0x1E, 0, 176), 176).dataIn;
    const Bytes dfdData = device.In(Cdb10(0xFF, 0x20, 0, 64), 64).dataIn;
    const Bytes anapro = device.In(Cdb10(0xE0, 0, 0, 32), 32).dataIn;

    // Order carries meaning here: flash is erased before it is written and read, both windows are
    // set before the duplex scan that names them, and the scan precedes the image read. One side
    // of that scan has 2552 * 3 * 4200 bytes, about 32 million, so the 1 MiB image read is filled
    // completely and does not end as a short transfer.
    const std::vector<ToolCommand> commands = {
        {"TestUnitReady", "00 00 00 00 00 00", none, {}, 0},
        {"Inquiry(36)", "12 00 00 00 24 00", in, {}, 36},
        {"Inquiry(48)", "12 00 00 00 30 00", in, {}, 48},
        {"ReadInfoPage", "12 01 F0 00 1E 00", in, {}, 30},
        {"SetMeasurementUnits", "15 10 00 00 0C 00", out, units, 0},
        {"diagnostic results", "1C 00 00 00 08 00", in, {}, 8},
        {"REQUEST SENSE", "03 00 00 00 0E 00", in, {}, 14},
        {"ReadParameterPage(0)", "28 00 8C 00 00 00 00 00 80 00", in, {}, 128},
        {"WriteParameterPage(0)", "2A 00 8C 00 00 00 00 00 80 00", out, pageData, 0},
        {"ReadDfdLevels", "28 00 99 00 00 00 00 00 10 00", in, {}, 16},
        {"SetPowerLedBlink", "2A 00 84 00 00 00 00 00 08 00", out, blink, 0},
        {"EraseFlash", "2C 00 00 08 00 00 00 00 00 00", none, {}, 0},
        {"WriteFlash", "2D 00 00 08 00 00 00 04 00 00", out, chunk, 0},
        {"ReadFlash", "2E 00 00 08 00 00 00 04 00 00", in, {}, 1024},
        {"ObjectPosition(5)", "31 05 00 00 00 00 00 00 00 00", none, {}, 0},
        {"ObjectPosition(4)", "31 04 00 00 00 00 00 00 00 00", none, {}, 0},
        {"ObjectPosition(1)", "31 01 00 00 00 00 00 00 00 00", none, {}, 0},
        {"ReadMemoryWord SH PortB", "3B 00 05 FF FF C2 00 00 02 00", in, {}, 2},
        {"ReadMemoryWord Bypass Mode", "3B 00 0E 00 00 56 00 00 02 00", in, {}, 2},
        {"ReadMemory work RAM", "3B 00 10 00 00 00 00 10 00 00", in, {}, 4096},
        {"WriteMemoryWord", "3C 00 10 00 00 00 00 00 02 00", out, {0xAB, 0xCD}, 0},
        {"ReadScannerState", "C5 00 00 00 08 00", in, {}, 8},
        {"WriteModePage32", "D6 10 00 00 14 00", out, page32, 0},
        {"WriteModePage36", "D6 10 00 00 14 00", out, page36, 0},
        {"WriteModePage30", "D6 10 00 00 14 00", out, page30, 0},
        {"ReadModePage", "D5 10 32 00 14 00", in, {}, 20},
        {"ReadAnaproData", "E0 00 00 00 00 00 00 00 20 00", in, {}, 32},
        {"WriteAnaproData", "E1 00 00 00 00 00 00 00 20 00", out, anapro, 0},
        {"WriteParameterBlock(3)", "E9 00 00 00 00 03 00 00 04 00", out, Bytes(4, 0), 0},
        {"VendorRead SR_SLICE", "FF 00 80 00 00 9E 00 00 02 00", in, {}, 2},
        {"VendorRead DFD_DETECT_SLICE", "FF 00 80 00 00 A7 00 00 02 00", in, {}, 2},
        {"VendorWrite SR_SLICE", "FF 00 80 00 00 A8 00 00 02 00", out, {0x00, 0x80}, 0},
        {"VendorWrite DFD_DETECT_SLICE", "FF 00 80 00 00 B1 00 00 02 00", out, {0x00, 0x50}, 0},
        {"VendorRead DFD wave", "FF 00 80 00 00 FF 00 04 00 00", in, {}, 1024},
        {"ReadDfdRegister", "FF 00 80 00 00 50 00 00 01 00", in, {}, 1},
        {"WriteDfdRegister", "FF 00 80 00 00 51 00 00 01 00", out, {0x40}, 0},
        {"DumpAnaproRegisters", "FF 00 10 00 00 00 00 00 20 00", in, {}, 32},
        {"ReadAdjustmentData", "FF 00 1E 00 00 00 00 00 B0 00", in, {}, 176},
        {"SaveAdjustmentData", "FF 00 1F 00 00 00 00 00 B0 00", out, adjustData, 0},
        {"ReadDfdData", "FF 00 20 00 00 00 00 00 40 00", in, {}, 64},
        {"WriteDfdData", "FF 00 21 00 00 00 00 00 40 00", out, dfdData, 0},
        {"ReadRegistData(0)", "FF 00 47 00 00 00 00 00 04 00", in, {}, 4},
        {"ReadRegistData(1)", "FF 00 47 00 00 01 00 00 04 00", in, {}, 4},
        {"WriteRegistData(0)", "FF 00 48 00 00 00 00 00 04 00", out, {0x00, 0x0C, 0xFF, 0xF4}, 0},
        {"WriteRegistData(1)", "FF 00 48 00 00 01 00 00 04 00", out, {0x00, 0x0C, 0xFF, 0xF4}, 0},
        {"MainMotor start", "FF 00 50 00 00 00 00 00 03 00", out, {0x00, 0xC8, 0x01}, 0},
        {"PickMotor start", "FF 00 5E 00 00 00 00 00 03 00", out, {0x02, 0x58, 0x03}, 0},
        {"ThirdMotor start", "FF 00 5F 00 00 00 00 00 03 00", out, {0x00, 0x01, 0x02}, 0},
        {"ReadStatusWord", "FF 00 52 00 00 00 00 00 04 00", in, {}, 4},
        {"MainMotor stop", "FF 00 50 00 00 00 00 00 03 00", out, {0, 0, 0}, 0},
        {"PickMotor stop", "FF 00 5E 00 00 00 00 00 03 00", out, {0, 0, 0}, 0},
        {"ThirdMotor stop", "FF 00 5F 00 00 00 00 00 03 00", out, {0, 0, 0}, 0},
        {"SetLeds", "FF 00 53 00 00 00 00 00 05 00", out, leds, 0},
        {"ReadAdValues", "FF 00 55 00 00 00 00 00 10 00", in, {}, 16},
        {"SetDfdAdjustMode on", "FF 00 C9 00 00 00 00 00 01 00", out, {1}, 0},
        {"SetDfdAdjustMode off", "FF 00 C9 00 00 00 00 00 01 00", out, {0}, 0},
        {"ImprinterDischarge", "FF 00 CC 00 00 00 00 00 01 00", out, {15}, 0},
        {"ReadComponentInfo(0)", "FF 00 CF 00 00 00 00 00 18 00", in, {}, 24},
        {"ReadComponentInfo(99)", "FF 00 CF 00 00 63 00 00 18 00", in, {}, 24},
        {"ReadImprinterStatus", "FF 00 D6 00 00 00 00 00 0A 00", in, {}, 10},
        {"SetWindow(0)", "24 00 00 00 00 00 00 00 34 00", out, window(0), 0},
        {"SetWindow(1)", "24 00 00 00 00 00 00 00 34 00", out, window(1), 0},
        {"Scan duplex", "1B 00 00 00 02 00", out, {0x00, 0x01}, 0},
        {"ReadImageData", "28 00 00 00 00 00 10 00 00 00", in, {}, 1048576},
        {"InitializeCommand", "FF 00 FC 00 00 00 00 00 00 00", none, {}, 0},
    };
    for (const ToolCommand& c : commands) {
        SCOPED_TRACE(c.what);
        const Bytes cdb = Hex(c.cdb);
        const ScsiResult r = device.Device().Execute(cdb.data(), cdb.size(), c.direction, c.out.data(),
                                                     c.out.size(), c.inLength);
        EXPECT_TRUE(IsGood(r));
        // For data-out and no-data commands inLength is 0, so this also proves that they return no
        // data.
        EXPECT_EQ(r.dataIn.size(), c.inLength);
    }
}

// The decoder checks the length of a block by its operation code, and the boot program and
// a motor error by its sub-code, before it picks the row: rows that disagree there would
// be decoded by the wrong row's columns. Rows of one code and sub-code must not overlap.
TEST(VScannerCommandTable, RowsOfOneCodeAgreeAndEveryNameIsItsOwn)
{
    const std::span<const CommandRow> table = FirmwareModel::Commands();
    std::set<std::string> names;
    for (size_t i = 0; i < table.size(); ++i) {
        const CommandRow& a = table[i];
        SCOPED_TRACE(a.name);
        // A trace identifies commands by these names, so two rows sharing one could not be told
        // apart there.
        EXPECT_TRUE(names.insert(a.name).second) << "a second row of that name";
        EXPECT_TRUE(a.cdbLength == 6 || a.cdbLength == 10);
        // The parameter field may be used only by rows of operation code 0xFF.
        EXPECT_TRUE(a.opcode == 0xFF || !a.Has(CommandRow::kParameterField));
        // Starting at i + 1 compares each pair once and keeps a row from being compared with
        // itself.
        for (size_t j = i + 1; j < table.size(); ++j) {
            const CommandRow& b = table[j];
            if (a.opcode != b.opcode)
                continue;
            EXPECT_EQ(a.cdbLength, b.cdbLength) << b.name;
            // Within one operation code either each row has a sub-code or none has; a mixture
            // would leave it open whether the sub-code byte is to be read.
            EXPECT_EQ(a.subCode == CommandRow::kNoSubCode, b.subCode == CommandRow::kNoSubCode) << b.name;
            if (a.subCode != b.subCode)
                continue;
            EXPECT_EQ(a.Has(CommandRow::kBootProgram), b.Has(CommandRow::kBootProgram)) << b.name;
            EXPECT_EQ(a.Has(CommandRow::kDespiteMotorError), b.Has(CommandRow::kDespiteMotorError)) << b.name;
            // Ranges can be compared only if they apply to the same detail of the block, so the
            // kinds must agree, and None would leave two rows with nothing to separate them.
            EXPECT_EQ(a.detail.kind, b.detail.kind) << b.name;
            EXPECT_NE(a.detail.kind, CommandRow::Detail::Kind::None) << "two rows of " << b.name << "'s code";
            // Both ends belong to the range: 0-3 and 4-7 are disjoint, while 0-4 and 4-7 would
            // both claim 4.
            EXPECT_TRUE(a.detail.to < b.detail.from || b.detail.to < a.detail.from) << b.name;
        }
    }
}

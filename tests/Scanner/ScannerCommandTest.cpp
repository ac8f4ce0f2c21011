#include "Support/ScannerFixture.h"

#include "Scanner/LedController.h"
#include "Scanner/MemoryBlock.h"
#include "Scanner/MotorController.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

// One row of the command table. The direction is 'R' for a command that reads data, 'W' for one
// that sends data and 'E' for one without data, whose length is then 0. The name becomes the
// suffix of the generated test name, so it has to be unique within the table and made of letters
// and digits.
struct BlockCase {
    const char* name;
    // Takes the scanner as an argument because the rows are built before a fixture, and with it a
    // scanner, exists.
    std::function<void(CScanner&)> run;
    // Upper-case hex pairs with single spaces, the same text form the fake transport records, so a
    // plain string comparison is enough.
    const char* block;
    char direction;
    int32_t length;
};

class CommandBlocks : public ScannerFixture, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(CommandBlocks, SendsTheBlockOfTheTable)
{
    const BlockCase& c = GetParam();
    c.run(*scanner);
    // Stops the test unless exactly one command went out, which also keeps the index 0 below
    // valid.
    ASSERT_EQ(sti().calls.size(), 1u);
    EXPECT_EQ(sti().calls[0].block, c.block);
    EXPECT_EQ(sti().calls[0].direction, c.direction);
    EXPECT_EQ(sti().calls[0].length, c.length);
    // Without a call to SetUseSti the commands belong on the STI side, so nothing may reach the
    // ASPI fake.
    EXPECT_TRUE(aspi().calls.empty());
}

// Scratch memory shared by the rows. It sits at namespace scope because the captureless lambdas of
// the table cannot hold a buffer of their own; its contents are not compared.
ByteBuffer g_buffer;
uint8_t g_bytes[16];

// In the ten-byte blocks that start with FF, bytes 3 to 5 hold a number and bytes 6 to 8 the
// length, high byte first. VendorWrite(0x80, 0x123456, g_bytes, 3) therefore gives 80, then 12 34
// 56, then 00 00 03. The flash erase uses bytes 2 to 5 for a 32-bit address, so 0x80000 appears as
// 00 08 00 00. Six-byte blocks keep the length in byte 4: 36 is 24 hex. ObjectPosition passes 5 as
// 05, but 12 (binary 1100) comes out as 04, its low three bits.
INSTANTIATE_TEST_SUITE_P(
    Generic, CommandBlocks,
    ::testing::Values(
        BlockCase{"Inquiry36", [](CScanner& s) { s.Inquiry(g_buffer, 36); }, "12 00 00 00 24 00", 'R', 36},
        BlockCase{"Inquiry48", [](CScanner& s) { s.Inquiry(g_buffer, 48); }, "12 00 00 00 30 00", 'R', 48},
        BlockCase{"InfoPage", [](CScanner& s) { s.ReadInfoPage(false); }, "12 01 F0 00 1E 00", 'R', 30},
        BlockCase{"StatusWord", [](CScanner& s) { s.ReadStatusWord(); }, "FF 00 52 00 00 00 00 00 04 00", 'R',
                  4},
        BlockCase{"VendorRead", [](CScanner& s) { s.VendorRead(0x80, 158, g_bytes, 2); },
                  "FF 00 80 00 00 9E 00 00 02 00", 'R', 2},
        BlockCase{"VendorWrite", [](CScanner& s) { s.VendorWrite(0x80, 0x123456, g_bytes, 3); },
                  "FF 00 80 12 34 56 00 00 03 00", 'W', 3},
        BlockCase{"ObjectPosition5", [](CScanner& s) { s.ObjectPosition(5); },
                  "31 05 00 00 00 00 00 00 00 00", 'E', 0},
        BlockCase{"ObjectPositionMasked", [](CScanner& s) { s.ObjectPosition(12); },
                  "31 04 00 00 00 00 00 00 00 00", 'E', 0},
        BlockCase{"TestUnitReady", [](CScanner& s) { s.TestUnitReady(); }, "00 00 00 00 00 00", 'E', 0},
        BlockCase{"Boot", [](CScanner& s) { s.BootCommand(); }, "FF 00 65 00 00 00 00 00 00 00", 'E', 0},
        BlockCase{"Reset", [](CScanner& s) { s.ResetCommand(); }, "FF 00 C7 00 00 00 00 00 00 00", 'E', 0},
        BlockCase{"Initialize", [](CScanner& s) { s.InitializeCommand(); }, "FF 00 FC 00 00 00 00 00 00 00",
                  'E', 0},
        BlockCase{"EraseFlash", [](CScanner& s) { s.EraseFlash(0x80000); }, "2C 00 00 08 00 00 00 00 00 00",
                  'E', 0},
        BlockCase{"ScannerState", [](CScanner& s) { s.ReadScannerState(); }, "C5 00 00 00 08 00", 'R', 8},
        BlockCase{"DfdRegister", [](CScanner& s) { s.ReadDfdRegister(); }, "FF 00 80 00 00 50 00 00 01 00",
                  'R', 1},
        BlockCase{"WriteDfdRegister", [](CScanner& s) { s.WriteDfdRegister(7); },
                  "FF 00 80 00 00 51 00 00 01 00", 'W', 1},
        BlockCase{"DfdLevels", [](CScanner& s) { s.ReadDfdLevels(g_buffer); },
                  "28 00 99 00 00 00 00 00 10 00", 'R', 16},
        BlockCase{"AdValues", [](CScanner& s) { s.ReadAdValues(g_buffer); }, "FF 00 55 00 00 00 00 00 10 00",
                  'R', 16},
        BlockCase{"DfdData", [](CScanner& s) { s.ReadDfdData(g_buffer); }, "FF 00 20 00 00 00 00 00 40 00",
                  'R', 64},
        BlockCase{"ParameterBlock", [](CScanner& s) { s.WriteParameterBlock(3, ByteBuffer(4)); },
                  "E9 00 00 00 00 03 00 00 04 00", 'W', 4},
        BlockCase{"RegistImprinter", [](CScanner& s) { s.ReadRegistData(1); },
                  "FF 00 47 00 00 01 00 00 04 00", 'R', 4},
        BlockCase{"Component",
                  [](CScanner& s) {
                      // The call needs somewhere to put its two results, but this row looks at the
                      // command alone: component 2 in byte 5 and a length of 24, which is 18 hex.
                      std::string n, v;
                      s.ReadComponentInfo(2, n, v);
                  },
                  "FF 00 CF 00 00 02 00 00 18 00", 'R', 24},
        BlockCase{"ImprinterStatus", [](CScanner& s) { s.ReadImprinterStatus(); },
                  "FF 00 D6 00 00 00 00 00 0A 00", 'R', 10},
        BlockCase{"AnaproDump", [](CScanner& s) { s.DumpAnaproRegisters(g_buffer); },
                  "FF 00 10 00 00 00 00 00 20 00", 'R', 32},
        BlockCase{"DfdAdjustMode", [](CScanner& s) { s.SetDfdAdjustMode(true); },
                  "FF 00 C9 00 00 00 00 00 01 00", 'W', 1},
        BlockCase{"ReadModePage", [](CScanner& s) { s.ReadModePage(g_buffer); }, "D5 10 32 00 14 00", 'R',
                  20}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the data of the output commands ----

struct DataCase {
    const char* name;
    std::function<void(CScanner&)> run;
    const char* block;
    // The complete payload, padding included.
    std::vector<uint8_t> data;
};

// Works like CommandBlocks, but for commands that send data, where the payload matters as much as
// the block.
class CommandData : public ScannerFixture, public ::testing::WithParamInterface<DataCase> {};

TEST_P(CommandData, SendsTheData)
{
    const DataCase& c = GetParam();
    c.run(*scanner);
    ASSERT_EQ(sti().calls.size(), 1u);
    EXPECT_EQ(sti().calls[0].block, c.block);
    // Vector equality compares the size as well as the bytes, so a missing or surplus padding byte
    // fails the row.
    EXPECT_EQ(sti().calls[0].data, c.data);
}

// SetLeds packs its first three flags into bits 4 to 6 of byte 0 and the next three into bits 0 to
// 2: three front flags give 0x70, and true, false, true for the back gives 0x05. The optional
// seventh flag goes to byte 2. Motor speeds are 16 bits, high byte first, so 300 is 01 2C and 600
// is 02 58. In the byte after the speed the second argument is bit 1 and the third is bit 0: both
// set give 3, the third alone gives 1. ImprinterDischarge keeps the low four bits, turning 0x8F
// into 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CommandData,
    ::testing::Values(DataCase{"LedsRgbFront",
                               [](CScanner& s) { s.SetLeds(true, true, true, false, false, false); },
                               "FF 00 53 00 00 00 00 00 05 00", Bytes({0x70, 0, 0, 0, 0})},
                      DataCase{"LedsBackWithFlag",
                               [](CScanner& s) { s.SetLeds(false, false, false, true, false, true, true); },
                               "FF 00 53 00 00 00 00 00 05 00", Bytes({0x05, 0, 1, 0, 0})},
                      DataCase{"MainMotor", [](CScanner& s) { s.MainMotor(300, true, true); },
                               "FF 00 50 00 00 00 00 00 03 00", Bytes({0x01, 0x2C, 3})},
                      DataCase{"PickMotor", [](CScanner& s) { s.PickMotor(600, false, true); },
                               "FF 00 5E 00 00 00 00 00 03 00", Bytes({0x02, 0x58, 1})},
                      DataCase{"ThirdMotor", [](CScanner& s) { s.ThirdMotor(true, true, false); },
                               "FF 00 5F 00 00 00 00 00 03 00", Bytes({0, 1, 2})},
                      DataCase{"Discharge", [](CScanner& s) { s.ImprinterDischarge(0x8F); },
                               "FF 00 CC 00 00 00 00 00 01 00", Bytes({0x0F})},
                      DataCase{"PowerLedBlink", [](CScanner& s) { s.SetPowerLedBlink(true); },
                               "2A 00 84 00 00 00 00 00 08 00", Bytes({0, 0, 2, 0, 0, 0, 0, 0})},
                      DataCase{"DfdFields",
                               [](CScanner& s) { s.WriteDfdFields(0x0102, 0x0304, 0x0506, 0x0708); },
                               "FF 00 21 00 00 00 00 00 40 00",
                               [] {
                                   // The four 16-bit fields open a 64-byte block, high byte first,
                                   // so 0x0102, 0x0304, 0x0506 and 0x0708 become the bytes 1 to 8
                                   // and the remaining 56 stay zero.
                                   auto v = std::vector<uint8_t>(64, 0);
                                   for (int i = 0; i < 8; ++i)
                                       v[size_t(i)] = uint8_t(i + 1);
                                   return v;
                               }()},
                      DataCase{"DfdDataTakesAtMost64Bytes",
                               [](CScanner& s) {
                                   // Six bytes more than the block holds. The transfer length
                                   // stays 64 (40 hex) and the surplus is dropped.
                                   ByteBuffer longer(70);
                                   longer.Fill(0x5A);
                                   s.WriteDfdData(longer);
                               },
                               "FF 00 21 00 00 00 00 00 40 00", std::vector<uint8_t>(64, 0x5A)},
                      DataCase{"DfdDataPadsWithZeros",
                               [](CScanner& s) {
                                   // Two bytes still go out as a 64-byte block, followed by 62
                                   // zeros. The temporary vector lives until the end of the full
                                   // expression, so its data pointer is valid while the ByteBuffer
                                   // is built from it.
                                   s.WriteDfdData(ByteBuffer(Bytes({1, 2}).data(), 2));
                               },
                               "FF 00 21 00 00 00 00 00 40 00",
                               [] {
                                   auto v = std::vector<uint8_t>(64, 0);
                                   v[0] = 1, v[1] = 2;
                                   return v;
                               }()},
                      DataCase{"MemoryWord", [](CScanner& s) { s.WriteMemoryWord(0x40001234, 0xABCD); },
                               "3C 00 40 00 12 34 00 00 02 00", Bytes({0xAB, 0xCD})},
                      DataCase{"MemoryLong", [](CScanner& s) { s.WriteMemoryLong(0x10, 0x12345678); },
                               "3C 00 00 00 00 10 00 00 04 00", Bytes({0x12, 0x34, 0x56, 0x78})},
                      DataCase{"MeasurementUnits", [](CScanner& s) { s.SetMeasurementUnits(1200); },
                               "15 10 00 00 0C 00", Bytes({0, 0, 0, 0, 3, 6, 0, 0, 0x04, 0xB0, 0, 0})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- motor-error enrichment ----

class MotorErrorDetail : public ScannerFixture {
protected:
    // The failing command answers a motor error, the diagnostic request answers the code.
    void ScriptMotorError(std::optional<uint32_t> diagnosticCode)
    {
        // Chooses the answer by the text of the command block and not by order, so one script
        // serves any number of commands. Sense key 4 with the codes 0x80 and 0x04 is the
        // combination that makes the scanner send its diagnostic request. The code is captured by
        // value because the callback is used after this helper has returned.
        sti().answerFor =
            [diagnosticCode](const FakeTransport::Call& call) -> std::optional<FakeTransport::Answer> {
            if (call.block == "1C 00 00 00 08 00") {
                // With no code given, the diagnostic request fails with the same motor error as
                // the command it should explain.
                if (!diagnosticCode)
                    return FakeTransport::Answer{{}, SenseError(4, 0x80, 0x04)};
                // The code fills bytes 4 to 7 of the eight-byte reply, high byte first: 0x0E20
                // becomes 00 00 0E 20.
                uint32_t v = *diagnosticCode;
                return FakeTransport::Answer{Bytes({0, 0, 0, 0, int(v >> 24), int((v >> 16) & 0xFF),
                                                    int((v >> 8) & 0xFF), int(v & 0xFF)}),
                                             {}};
            }
            return FakeTransport::Answer{{}, SenseError(4, 0x80, 0x04)};
        };
    }
    // Runs a command that is expected to throw and hands back a copy of its error for inspection.
    // Exceptions of other types pass through to the test framework.
    CCmdError Failure(const std::function<void()>& command)
    {
        try {
            command();
        } catch (const CCmdError& error) {
            return error;
        }
        // ADD_FAILURE marks the test as failed but does not leave the function, so an empty error
        // is returned and the caller's comparisons can still run.
        ADD_FAILURE() << "no error";
        return CCmdError();
    }
};

TEST_F(MotorErrorDetail, NamesTheMotorFromTheDiagnosticResult)
{
    // A code with a known name is shown by that name, and an unknown one as its hex digits, as
    // with 1A2B. Code 0 adds nothing, not even the dash.
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x0E20, "Scanner hardware problem. - Main Motor Error"},
        {0x0E30, "Scanner hardware problem. - Pickup Motor Error"},
        {0x0E35, "Scanner hardware problem. - FlatBet Motor Error"},
        {0x0E44, "Scanner hardware problem. - USS Non Response Error"},
        {0x1A2B, "Scanner hardware problem. - 1A2B"},
        {0, "Scanner hardware problem."},
    };
    for (const auto& c : cases) {
        // The call count below is per case, so the calls of the previous case have to go first.
        sti().calls.clear();
        ScriptMotorError(c.code);
        // The command is the main motor in each case, yet the text follows the reported code:
        // 0x0E30 names the pickup motor here.
        CCmdError error = Failure([&] { scanner->MainMotor(300, false, false); });
        EXPECT_EQ(error.ErrorText(), c.text) << std::hex << c.code;
        // The failing command comes first and the diagnostic request second; the error reaches the
        // caller after both.
        ASSERT_EQ(sti().calls.size(), 2u);
        EXPECT_EQ(sti().calls[1].block, "1C 00 00 00 08 00");
        EXPECT_EQ(sti().calls[1].length, 8);
    }
}

// The three commands stand for the three kinds of transfer: ReadStatusWord reads data,
// ObjectPosition has none and SetLeds sends data. A motor error has to gain its detail on each of
// these paths.
TEST_F(MotorErrorDetail, EveryDirectionIsEnriched)
{
    ScriptMotorError(0x0E30);
    EXPECT_EQ(Failure([&] { scanner->ReadStatusWord(); }).Detail(), "Pickup Motor Error");
    EXPECT_EQ(Failure([&] { scanner->ObjectPosition(1); }).Detail(), "Pickup Motor Error");
    EXPECT_EQ(Failure([&] { scanner->SetLeds(true, true, true, true, true, true); }).Detail(),
              "Pickup Motor Error");
}

TEST_F(MotorErrorDetail, FailingDiagnosticRequestLeavesNoDetail)
{
    // The same sense data answers both the command and the diagnostic request. If the request were
    // enriched like an ordinary command, its error would trigger the next request, and so on
    // without end.
    ScriptMotorError(std::nullopt);
    CCmdError error = Failure([&] { scanner->TestUnitReady(); });
    EXPECT_EQ(error.ErrorText(), "Scanner hardware problem.");
    // the diagnostic request's own hardware error is not enriched again
    EXPECT_EQ(sti().calls.size(), 2u);
}

TEST_F(MotorErrorDetail, OtherErrorsPassUnchanged)
{
    // Enrichment needs the sense key and both codes to match. The first error has key 4 but other
    // codes, the second has the codes 0x80 and 0x04 but key 3. Neither leads to a diagnostic
    // request, so two commands leave two calls.
    sti().QueueError(SenseError(4, 0x44, 0x00));
    sti().QueueError(SenseError(3, 0x80, 0x04));
    EXPECT_EQ(Failure([&] { scanner->TestUnitReady(); }).Detail(), "");
    EXPECT_EQ(Failure([&] { scanner->TestUnitReady(); }).Detail(), "");
    EXPECT_EQ(sti().calls.size(), 2u);
}

TEST_F(MotorErrorDetail, NoEnrichmentWhileAnotherIsInProgress)
{
    // While the first enrichment waits in its diagnostic request, a second scanner
    // object's hardware error is raised without a detail: the flag is process-wide.
    auto otherSti = std::make_unique<FakeTransport>();
    // Kept before the move, because the scanner takes ownership of the transport. The pointer
    // stays usable while `second` exists.
    FakeTransport* other = otherSti.get();
    CScanner second(std::move(otherSti), std::make_unique<FakeTransport>());
    // This transport fails whatever it is sent, a diagnostic request included.
    other->answerFor = [](const FakeTransport::Call&) -> std::optional<FakeTransport::Answer> {
        return FakeTransport::Answer{{}, SenseError(4, 0x80, 0x04)};
    };
    // A value no error would carry, so that an empty detail can be told from a catch block that
    // was not reached.
    std::string nestedDetail = "unset";
    size_t nestedCalls = 0;
    // Runs the second scanner's command from inside the first scanner's diagnostic request. That
    // puts the nested error at the moment the flag is set, without needing threads.
    sti().answerFor = [&](const FakeTransport::Call& call) -> std::optional<FakeTransport::Answer> {
        if (call.block == "1C 00 00 00 08 00") {
            try {
                second.TestUnitReady();
            } catch (const CCmdError& e) {
                nestedDetail = e.Detail();
            }
            // Counted here because the second scanner sends more commands later in the test.
            nestedCalls = other->calls.size();
            return FakeTransport::Answer{Bytes({0, 0, 0, 0, 0, 0, 0x0E, 0x20}), {}};
        }
        return FakeTransport::Answer{{}, SenseError(4, 0x80, 0x04)};
    };
    // The nested error must not disturb the outer one, which still gets the name for code 0x0E20.
    EXPECT_EQ(Failure([&] { scanner->TestUnitReady(); }).Detail(), "Main Motor Error");
    EXPECT_EQ(nestedDetail, "");
    EXPECT_EQ(nestedCalls, 1u); // no diagnostic request of its own
    // and the flag is clear again afterwards
    EXPECT_EQ(Failure([&] { second.TestUnitReady(); }).Detail(), "");
    // One nested call, then the later command and its diagnostic request. That request fails too,
    // so the detail is empty either way and the count is what shows that enrichment was attempted
    // again.
    EXPECT_EQ(other->calls.size(), 3u);
}

// The quiet forms turn a command error into a false result. The two queued errors are used up in
// order by the first two calls; the third finds the queue empty, succeeds and returns true.
TEST_F(ScannerFixture, QuietFormsSwallowErrors)
{
    sti().QueueError(SenseError(2, 0x04, 0x00));
    sti().QueueError(SenseError(5, 0x24, 0x00));
    EXPECT_FALSE(scanner->TestUnitReadyQuiet());
    EXPECT_FALSE(scanner->ObjectPositionQuiet(4));
    EXPECT_TRUE(scanner->ObjectPositionQuiet(4));
    EXPECT_EQ(sti().calls[1].block, "31 04 00 00 00 00 00 00 00 00");
}

TEST_F(ScannerFixture, TransportGoesToTheActiveBinding)
{
    scanner->Link().SetUseSti(false);
    scanner->TestUnitReady();
    scanner->RescanBus();
    scanner->Close();
    EXPECT_EQ(aspi().calls.size(), 1u);
    EXPECT_EQ(aspi().rescans, 1);
    EXPECT_EQ(aspi().closes, 1);
    EXPECT_TRUE(sti().calls.empty());
    EXPECT_EQ(sti().closes, 0);
}

TEST_F(ScannerFixture, VendorReadCopiesIntoTheDestination)
{
    // Queued before the read, which copies the two reply bytes unchanged into the caller's plain
    // array.
    sti().Queue(Bytes({0x12, 0x34}));
    uint8_t value[2] = {};
    scanner->VendorRead(0x80, 158, value, 2);
    EXPECT_EQ(value[0], 0x12);
    EXPECT_EQ(value[1], 0x34);
}

// ---- flash and memory ----

TEST_F(ScannerFixture, WriteFlashGoesInChunksWithProgressLines)
{
    // The log has to be running before the transfer, or the progress lines could not be found in
    // it afterwards.
    StartTestLog();
    // 2500 bytes need three chunks: 1024, 1024 and 452. The last length is 1C4 hex, and each
    // address is 400 hex above the one before.
    std::vector<uint8_t> bytes(2500);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    CMemoryBlock block(0x80000, bytes.data(), uint32_t(bytes.size()));
    scanner->WriteFlash(block);

    EXPECT_EQ(sti().Blocks(),
              (std::vector<std::string>{"2D 00 00 08 00 00 00 04 00 00", "2D 00 00 08 04 00 00 04 00 00",
                                        "2D 00 00 08 08 00 00 01 C4 00"}));
    // Joined in sending order, the payloads must give the source back without a gap or an overlap
    // at the chunk borders.
    std::vector<uint8_t> sent;
    for (const auto& c : sti().calls)
        sent.insert(sent.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(sent, bytes);

    // A line is posted before its chunk goes out and counts the bytes already done. The first
    // therefore says 0, and there is no closing line with 2500. The wording is compared literally,
    // spelling included.
    const std::vector<std::string> expected = {"Write Flash :addres 0x80000 , write 0/2500[byte]",
                                               "Write Flash :addres 0x80400 , write 1024/2500[byte]",
                                               "Write Flash :addres 0x80800 , write 2048/2500[byte]"};
    EXPECT_EQ(StatusTexts(), expected);
    // The same texts also go to the log, each ended by a carriage return and line feed.
    const std::string log = LogText();
    for (const auto& line : expected)
        EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line;
}

TEST_F(ScannerFixture, ReadFlashFillsTheBlock)
{
    // 1034 bytes split into a full chunk of 1024 and a rest of 10 (0A hex). Different fill values
    // make the border visible.
    std::vector<uint8_t> first(1024, 0x11);
    std::vector<uint8_t> second(10, 0x22);
    sti().Queue(first);
    sti().Queue(second);
    // Built without source data: the block supplies the address and the size, and the read fills
    // it.
    CMemoryBlock block(0x10000, nullptr, 1034);
    scanner->ReadFlash(block);
    EXPECT_EQ(sti().Blocks(),
              (std::vector<std::string>{"2E 00 00 01 00 00 00 04 00 00", "2E 00 00 01 04 00 00 00 0A 00"}));
    // Indexes 1023 and 1024 lie on either side of the chunk border, so a second chunk stored at
    // the wrong offset would show here.
    EXPECT_EQ(block.Data()[0], 0x11);
    EXPECT_EQ(block.Data()[1023], 0x11);
    EXPECT_EQ(block.Data()[1024], 0x22);
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Read Flash :addres 0x10000 , read 0/1034[byte]",
                                                       "Read Flash :addres 0x10400 , read 1024/1034[byte]"}));
}

// A length of zero means no chunk at all: neither a command with an empty payload nor a progress
// line goes out, in the quiet form as well.
TEST_F(ScannerFixture, EmptyFlashTransfersSendNothing)
{
    CMemoryBlock empty(0x80000, nullptr, 0);
    scanner->WriteFlash(empty);
    scanner->ReadFlash(empty);
    scanner->WriteFlashQuiet(0x80000, ByteBuffer());
    EXPECT_TRUE(sti().calls.empty());
    EXPECT_TRUE(StatusTexts().empty());
}

TEST_F(ScannerFixture, QuietFlashWritePostsNothingAndAFailureStopsTheTransfer)
{
    // The empty answer lets the first chunk succeed and the error hits the second. 3000 bytes
    // would have needed three: 1024, 1024 and 952.
    sti().Queue({});
    sti().QueueError(SenseError(4, 0x44, 0));
    ByteBuffer data(3000);
    // Quiet refers to the status lines here. Unlike TestUnitReadyQuiet, this call still reports a
    // failure by exception.
    EXPECT_THROW(scanner->WriteFlashQuiet(0x1000, data), CCmdError);
    EXPECT_EQ(sti().calls.size(), 2u); // the third chunk is never sent
    EXPECT_TRUE(StatusTexts().empty());
}

TEST_F(ScannerFixture, EraseAndWriteErasesAtTheBlockAddressFirst)
{
    ByteBuffer bytes(10);
    CMemoryBlock block(0x80000, bytes.Data(), 10);
    // Flash cells must be erased before they can be programmed, so the order of the two commands
    // matters. The erase carries the start address of the block and no length; the write follows
    // at the same address with 10 bytes (0A hex).
    scanner->EraseAndWriteFlash(block);
    EXPECT_EQ(sti().Blocks(),
              (std::vector<std::string>{"2C 00 00 08 00 00 00 00 00 00", "2D 00 00 08 00 00 00 00 0A 00"}));
}

TEST_F(ScannerFixture, MemoryAccessorsAreBigEndian)
{
    // The first reply byte is the most significant. The accessor's width appears as the length in
    // the block (4, 2 and 1), and the address takes bytes 2 to 5, so 0x40000000 reads 40 00 00 00.
    sti().Queue(Bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(scanner->ReadMemoryLong(0x40000000), 0x12345678u);
    sti().Queue(Bytes({0xAB, 0xCD}));
    EXPECT_EQ(scanner->ReadMemoryWord(2), 0xABCD);
    sti().Queue(Bytes({0x5A}));
    EXPECT_EQ(scanner->ReadMemoryByte(3), 0x5A);
    EXPECT_EQ(sti().Blocks(),
              (std::vector<std::string>{"3B 00 40 00 00 00 00 00 04 00", "3B 00 00 00 00 02 00 00 02 00",
                                        "3B 00 00 00 00 03 00 00 01 00"}));
}

TEST_F(ScannerFixture, OverlongMemoryTransferIsRefusedWithoutACommand)
{
    // One byte more than the 24-bit length field can express.
    ByteBuffer big(CScanner::kMaxTransferLength + 1);
    try {
        scanner->ReadMemory(0, big);
        ADD_FAILURE() << "no error";
    } catch (const CCmdError& error) {
        EXPECT_FALSE(error.ErrorText().empty());
        // The refusal comes from the scanner class before a command is sent, so the error has a
        // text but no status data from a device.
        EXPECT_FALSE(error.HasStatusImage());
    }
    EXPECT_THROW(scanner->WriteMemory(0, big), CCmdError);
    EXPECT_TRUE(sti().calls.empty());
    // the largest length still goes as one transfer
    ByteBuffer largest(CScanner::kMaxTransferLength);
    // All 24 bits of the length are in use here: FF FF FF in bytes 6 to 8.
    scanner->ReadMemory(0x100, largest);
    ASSERT_EQ(sti().calls.size(), 1u);
    EXPECT_EQ(sti().calls[0].block, "3B 00 00 00 01 00 FF FF FF 00");
}

// The general entry points accept a length from the caller, so both ends are tried. Cut to 24
// bits, -1 would become FF FF FF and look like a valid length, which is why negative values need a
// check of their own.
TEST_F(ScannerFixture, GenericTransfersOutsideTheLengthFieldAreRefusedWithoutACommand)
{
    uint8_t byte = 0;
    const ByteBuffer overlong(CScanner::kMaxTransferLength + 1);
    const std::function<void()> cases[] = {
        [&] { scanner->VendorRead(0x80, 158, &byte, -1); },
        [&] { scanner->VendorWrite(0x80, 168, &byte, -1); },
        [&] { scanner->VendorWrite(0x80, 168, overlong.Data(), overlong.Size()); },
        [&] { scanner->WriteParameterBlock(3, overlong); },
    };
    for (const auto& run : cases) {
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const CCmdError& error) {
            EXPECT_FALSE(error.HasStatusImage());
            // Looks for a fragment, so the rest of the message may change without breaking the
            // test.
            EXPECT_NE(error.ErrorText().find("out of range"), std::string::npos) << error.ErrorText();
        }
    }
    EXPECT_TRUE(sti().calls.empty());
}

// ---- parameter page ----

class ParameterPage : public ScannerFixture {
protected:
    // Builds a 128-byte page in which byte i is 0x80 | i. Outside the serial field the values are
    // distinct and nonzero, so a byte that was moved or cleared by mistake shows up. The 16-byte
    // serial field at offset 108 holds eight characters followed by zeros.
    std::vector<uint8_t> Page()
    {
        std::vector<uint8_t> page(128);
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = uint8_t(0x80 | i);
        const char serial[] = "AB123456";
        std::fill(page.begin() + 108, page.begin() + 124, 0);
        std::copy(serial, serial + 8, page.begin() + 108);
        return page;
    }
};

TEST_F(ParameterPage, ClearCountersKeepsEverythingElse)
{
    const auto page = Page();
    // ClearCounters reads the page, changes it and writes it back; the queued page answers the
    // read.
    sti().Queue(page);
    scanner->ClearCounters();
    ASSERT_EQ(sti().calls.size(), 2u);
    EXPECT_EQ(sti().calls[0].block, "28 00 8C 00 00 00 00 00 80 00");
    EXPECT_EQ(sti().calls[1].block, "2A 00 8C 00 00 00 00 00 80 00");
    std::vector<uint8_t> expected = page;
    // Eleven counters of four bytes each. The gaps between the offsets hold other data, which the
    // write has to return as it was read.
    for (int offset : {4, 28, 32, 36, 40, 68, 72, 76, 80, 84, 88})
        std::fill(expected.begin() + offset, expected.begin() + offset + 4, 0);
    EXPECT_EQ(sti().calls[1].data, expected);
}

TEST_F(ParameterPage, TotalCountIsBytesFourToSeven)
{
    auto page = Page();
    sti().Queue(page);
    // Bytes 4 to 7 of the test page are 84 85 86 87, read high byte first.
    EXPECT_EQ(scanner->ReadTotalCount(), 0x84858687u);
    // Writing the count replaces four bytes within the page, so it starts with a read and needs a
    // page queued as well.
    sti().Queue(page);
    scanner->WriteTotalCount(0x01020304);
    auto expected = page;
    expected[4] = 1, expected[5] = 2, expected[6] = 3, expected[7] = 4;
    EXPECT_EQ(sti().calls.back().data, expected);
}

TEST_F(ParameterPage, SerialNumberRoundTrip)
{
    auto page = Page();
    sti().Queue(page);
    scanner->WriteSerialNumber(std::string("CD654321"));
    // The last call is the write; the page read came before it.
    auto written = sti().calls.back().data;
    const std::vector<uint8_t> field(written.begin() + 108, written.begin() + 124);
    // The number is padded with zeros to the full 16 bytes, so nothing of a longer earlier number
    // could remain behind it.
    EXPECT_EQ(field, Bytes({'C', 'D', '6', '5', '4', '3', '2', '1', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 108),
              std::vector<uint8_t>(page.begin(), page.begin() + 108));
    // The page just written serves as the reply to the next read, which closes the round trip.
    sti().Queue(written);
    EXPECT_EQ(scanner->ReadSerialNumber(), "CD654321");
}

TEST_F(ParameterPage, SerialNumberBlockHoldsAtMostFifteenCharacters)
{
    // Twenty letters are cut after the fifteenth, O, so that the last of the 16 bytes stays zero
    // as a terminator.
    auto block = CScanner::SerialNumberBlock("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(std::string(block.begin(), block.begin() + 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(block[15], 0);
    // a full 16-byte field without a zero reads as 16 characters
    auto page = Page();
    std::fill(page.begin() + 108, page.begin() + 124, 'X');
    sti().Queue(page);
    EXPECT_EQ(scanner->ReadSerialNumber(), std::string(16, 'X'));
}

TEST_F(ParameterPage, FailedReadWritesNothing)
{
    sti().QueueError(SenseError(5, 0x24, 0));
    // The exception has to leave before the write. Otherwise a page that was never read would
    // replace the stored one.
    EXPECT_THROW(scanner->ClearCounters(), CCmdError);
    EXPECT_EQ(sti().calls.size(), 1u);
}

// ---- registration, components, sensor parameters ----

TEST_F(ScannerFixture, RegistrationPairIsSignedAndLogged)
{
    StartTestLog();
    // The first argument selects the pair: it goes into byte 5 of the block and also changes the
    // log text. Values are 16-bit two's complement, high byte first, so -12 is sent as FF F4.
    scanner->WriteRegistData(0, 12, -12);
    scanner->WriteRegistData(1, 30, 40);
    ASSERT_EQ(sti().calls.size(), 2u);
    EXPECT_EQ(sti().calls[0].block, "FF 00 48 00 00 00 00 00 04 00");
    EXPECT_EQ(sti().calls[0].data, Bytes({0x00, 0x0C, 0xFF, 0xF4}));
    EXPECT_EQ(sti().calls[1].block, "FF 00 48 00 00 01 00 00 04 00");
    const std::string log = LogText();
    // The log shows the second value before the first.
    EXPECT_NE(log.find("Set Resist Data = -12 - 12\r\n"), std::string::npos);
    EXPECT_NE(log.find("Set Imprinter Resist Data = 40 - 30\r\n"), std::string::npos);

    // The bytes sent above, given as a reply, must yield the same signed pair.
    sti().Queue(Bytes({0x00, 0x0C, 0xFF, 0xF4}));
    EXPECT_EQ(scanner->ReadRegistData(0), (std::pair<int16_t, int16_t>{12, -12}));
}

TEST_F(ScannerFixture, ComponentInfo)
{
    std::vector<uint8_t> data(24, 0);
    // The 24-byte reply is a 16-byte name followed by an 8-byte version. This name is shorter than
    // its field and ends at the first zero; the version has no zero and ends with the field.
    const std::string name = "MAIN FIRMWARE";
    std::copy(name.begin(), name.end(), data.begin());
    std::fill(data.begin() + 16, data.end(), '9'); // version fills its field
    sti().Queue(data);
    std::string n, v;
    EXPECT_TRUE(scanner->ReadComponentInfo(0, n, v));
    EXPECT_EQ(n, name);
    EXPECT_EQ(v, "99999999");

    sti().Queue(std::vector<uint8_t>(24, 0)); // past the last component
    EXPECT_FALSE(scanner->ReadComponentInfo(9, n, v));
    // A rejected request ends the list in the same way as a zero-filled entry: by a false result
    // and not by an exception.
    sti().QueueError(SenseError(5, 0x24, 0));
    EXPECT_FALSE(scanner->ReadComponentInfo(10, n, v));
}

TEST_F(ScannerFixture, SensorParametersInTableOrder)
{
    std::vector<SensorParameter> list;
    // The order is part of the contract, since the entries are addressed by index. Reading and
    // writing use different numbers for one parameter, such as 158 and 168 for the first.
    scanner->AppendSensorParameters(list);
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list[0].name, "SR_SLICE");
    EXPECT_EQ(list[0].readNumber, 158u);
    EXPECT_EQ(list[0].writeNumber, 168u);
    EXPECT_EQ(list[0].Width(), 2);
    EXPECT_EQ(list[9].name, "DFD_DETECT_SLICE");
    EXPECT_EQ(list[10].name, "DFD_CUR_DAC");
    EXPECT_EQ(list[10].readNumber, 80u);
    EXPECT_EQ(list[10].writeNumber, 81u);
    EXPECT_EQ(list[10].Width(), 1);

    sti().Queue(Bytes({0x01, 0x2C}));
    // Entry 1 is read with number 159 (9F) and written with 169 (A9), and its width of 2 becomes
    // the length. The bytes 01 2C give 300.
    scanner->ReadSensorParameter(list[1]);
    EXPECT_EQ(list[1].Value(), 300u);
    list[1].SetValue(0x1234);
    scanner->WriteSensorParameter(list[1]);
    EXPECT_EQ(sti().calls[0].block, "FF 00 80 00 00 9F 00 00 02 00");
    EXPECT_EQ(sti().calls[1].block, "FF 00 80 00 00 A9 00 00 02 00");
    EXPECT_EQ(sti().calls[1].data, Bytes({0x12, 0x34}));
}

TEST_F(ScannerFixture, ScannerStateAndImprinter)
{
    // Byte 0 carries the paper flag, and byte 7 is the low end of `second`.
    sti().Queue(Bytes({0x01, 0, 0, 0, 0, 0, 0, 5}));
    ScannerState state = scanner->ReadScannerState();
    EXPECT_TRUE(state.PaperPresent());
    EXPECT_EQ(state.second, 5u);
    // 0x80 in byte 2 reports the head. The later reply has 0x20 in byte 3 instead, which must not
    // count as a detected head.
    sti().Queue(Bytes({0, 0, 0x80, 0x00, 0, 0, 0, 0, 0, 0}));
    ImprinterStatus status = scanner->ReadImprinterStatus();
    EXPECT_TRUE(status.headDetected);
    EXPECT_FALSE(status.flag16V);
    sti().Queue(Bytes({0, 0, 0x00, 0x20}));
    // The four values differ, so the result 6 shows that the byte at index 3 was picked.
    sti().Queue(Bytes({9, 8, 7, 6}));
    EXPECT_FALSE(scanner->ReadImprinterStatus().headDetected);
    EXPECT_EQ(scanner->ReadAdValue3(), 6);
}

// ---- controllers ----

TEST_F(ScannerFixture, MotorControllerSendsOnStartAndStop)
{
    MotorController pick(*scanner, MotorController::Motor::Pick);
    pick.SetSpeed(300);
    pick.SetReverse();
    pick.SetColour();
    EXPECT_TRUE(sti().calls.empty()); // set operations only store
    pick.Start();
    // Queued after Start, so that it meets the stop command.
    sti().QueueError(SenseError(4, 0x44, 0));
    pick.Stop(); // error discarded
    // The controller counts as stopped even though the command failed.
    EXPECT_FALSE(pick.Running());
    ASSERT_EQ(sti().calls.size(), 2u);
    EXPECT_EQ(sti().calls[0].block, "FF 00 5E 00 00 00 00 00 03 00");
    EXPECT_EQ(sti().calls[0].data, Bytes({0x01, 0x2C, 3}));
    // Stopping sends speed zero with both flags clear, whatever is stored.
    EXPECT_EQ(sti().calls[1].data, Bytes({0, 0, 0}));
    EXPECT_EQ(pick.Speed(), 300); // the stored speed stays
}

TEST_F(ScannerFixture, LedControllerCombinesColourAndSide)
{
    // Each setter sends the combined state at once, so six setters make six commands. A colour
    // lights up only on a side that is switched on.
    LedController leds(*scanner);
    leds.SetRed(true);
    leds.SetGreen(true);
    leds.SetBlue(true);
    leds.SetFront(true);
    sti().QueueError(SenseError(4, 0x44, 0));
    leds.SetBack(true); // error discarded
    // The back side stays on although its command failed: 0x55 still has bits in both halves.
    // Green is the middle bit of each half, so removing it turns 0x77 into 0x55.
    leds.SetGreen(false);
    ASSERT_EQ(sti().calls.size(), 6u);
    // Three colours are on but no side is chosen yet, hence zero.
    EXPECT_EQ(sti().calls[2].data[0], 0x00);
    EXPECT_EQ(sti().calls[3].data[0], 0x70);
    EXPECT_EQ(sti().calls[4].data[0], 0x77);
    EXPECT_EQ(sti().calls[5].data, Bytes({0x55, 0, 0, 0, 0}));
}

TEST_F(ScannerFixture, PostStatusQueuesAndLogs)
{
    StartTestLog();
    // One call has to reach both places, the status queue and the log.
    scanner->PostStatus("LED Adjustment...");
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"LED Adjustment..."});
    EXPECT_NE(LogText().find("LED Adjustment...\r\n"), std::string::npos);
}

} // namespace

// What the service dialogs share with the command line: hexadecimal input, the memory
// listing, the range copy and the sensor poll thread.
#include "Calibration/Scanner.h"
#include "Diagnostics/ComponentList.h"
#include "Diagnostics/HexInput.h"
#include "Diagnostics/ImprinterRegistration.h"
#include "Diagnostics/MemoryRangeCopy.h"
#include "Diagnostics/SensorPoller.h"
#include "Diagnostics/WaveRecord.h"
#include "Shell/ServiceToolApp.h"
#include "Support/FakeTransport.h"
#include "Support/PlantedNames.h"
#include "Support/SimulatedScanner.h"
#include "Support/TestEnvironment.h"
#include "Support/TraceReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class DiagnosticsOnScanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_trace = TestEnvironment::MakeTempDir("trace") + "/trace.jsonl";
        VirtualScannerOptions options;
        options.traceFile = m_trace;
        m_sim = std::make_unique<SimulatedScanner>(options);
        m_scanner = std::make_unique<CScanner>();
        ASSERT_TRUE(m_scanner->Connect(CServiceToolApp::DevicePatterns()));
        m_seen = Sent().Size();
    }
    void TearDown() override
    {
        m_scanner->Close();
        m_scanner.reset();
        m_sim.reset();
    }
    Trace Sent() const { return Trace::Read(m_trace); }
    // The memory reads sent since m_seen, as "address length".
    std::vector<std::string> MemoryReads() const
    {
        std::vector<std::string> reads;
        for (const TracedCommand& c : Sent().From(m_seen).Named("READ MEMORY"))
            reads.push_back(c.cdb.substr(6, 11) + " " + std::to_string(c.length));
        return reads;
    }

    std::string m_trace;
    size_t m_seen = 0;
    std::unique_ptr<SimulatedScanner> m_sim;
    std::unique_ptr<CScanner> m_scanner;
};

} // namespace

TEST(HexInput, RegisterAndMemoryRules)
{
    const std::pair<const char*, std::optional<uint32_t>> registers[] = {
        {"", 0u},
        {"0", 0u},
        {"1ff", 0x1FFu},
        {"DEADbeef", 0xDEADBEEFu},
        {"000000001F", 0x1Fu},
        {"100000000", std::nullopt},
        {"0x10", std::nullopt},
        {"10h", std::nullopt},
        {" 1", std::nullopt},
        {"G", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& [text, expected] : registers)
        EXPECT_EQ(ParseRegisterHex(text), expected) << '"' << text << '"';

    const std::pair<const char*, std::optional<uint32_t>> addresses[] = {
        {"8000", 0x8000u},         {"0x8000h", 0x8000u},        {"0X8000H", 0x8000u},
        {"8000h", 0x8000u},        {"0x8000", 0x8000u},         {"", std::nullopt},
        {"0x", std::nullopt},      {"h", std::nullopt},         {"0xh", std::nullopt},
        {"80hh", std::nullopt},    {"0x0x1", std::nullopt},     {"12 34", std::nullopt},
        {"FFFFFFFF", 0xFFFFFFFFu}, {"1FFFFFFFF", std::nullopt},
    };
    for (const auto& [text, expected] : addresses)
        EXPECT_EQ(ParseMemoryAddress(text), expected) << '"' << text << '"';

    EXPECT_EQ(HexDigits(0x1234, 4), "1234");
    EXPECT_EQ(HexDigits(0xAB, 8), "000000AB");
}

TEST(HexInput, ListingLines)
{
    std::vector<uint8_t> bytes(256);
    // Gives each column its own value, 00 to FF in steps of 11, so a misplaced byte shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i % 16) * 0x11);
    const std::string listing = MemoryListing(bytes.data(), bytes.size());
    const std::string line = "00 11 22 33 44 55 66 77-88 99 AA BB CC DD EE FF\r\n";
    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected += line;
    EXPECT_EQ(listing, expected);
    // A line break comes only after a sixteenth byte, so a short last line keeps its trailing
    // separator: a blank after 20 bytes, the dash after 8.
    EXPECT_EQ(MemoryListing(bytes.data(), 20), line + "00 11 22 33 ");
    EXPECT_EQ(MemoryListing(bytes.data(), 8), "00 11 22 33 44 55 66 77-");
    EXPECT_EQ(MemoryListing(bytes.data(), 0), "");
}

TEST(MemoryRangeCopyRule, ReadLengths)
{
    const std::pair<uint64_t, uint32_t> cases[] = {{1, 32},    {32, 32},   {33, 64},       {255, 256},
                                                   {256, 256}, {257, 256}, {1u << 20, 256}};
    for (const auto& [remaining, length] : cases)
        EXPECT_EQ(MemoryRangeCopy::ReadLength(remaining), length) << remaining;
}

TEST_F(DiagnosticsOnScanner, RangeCopyReadsWholePiecesAndKeepsTheRange)
{
    ByteBuffer pattern(0x1100);
    for (int i = 0; i < pattern.Size(); ++i)
        pattern[i] = uint8_t(i * 7);
    m_scanner->WriteMemory(0x10000000, pattern);
    m_seen = Sent().Size();

    std::string copied;
    auto sink = [&](const uint8_t* data, size_t length) {
        copied.append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    MemoryRangeCopyResult result = MemoryRangeCopy::Run(*m_scanner, 0x10000000, 0x10001000, sink);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.copied, 4096u);
    EXPECT_EQ(copied, std::string(reinterpret_cast<const char*>(pattern.Data()), 4096));
    EXPECT_EQ(MemoryReads().size(), 16u);
    EXPECT_EQ(MemoryReads().back(), "10 00 0F 00 256");

    m_seen = Sent().Size();
    copied.clear();
    result = MemoryRangeCopy::Run(*m_scanner, 0x10000000, 0x10000021, sink);
    EXPECT_EQ(result.copied, 33u);
    EXPECT_EQ(copied.size(), 33u);
    EXPECT_EQ(MemoryReads(), std::vector<std::string>{"10 00 00 00 64"});

    // A read that fails stops the copy where it is; what came before stays copied.
    copied.clear();
    result = MemoryRangeCopy::Run(*m_scanner, 0x10FFFE00, 0x11000100, sink);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->ErrorText(), "Invalid cdb");
    EXPECT_EQ(result.copied, 512u);
    // So does a sink that refuses, and a stop asked for before a read.
    result = MemoryRangeCopy::Run(*m_scanner, 0x10000000, 0x10001000,
                                  [](const uint8_t*, size_t) { return false; });
    EXPECT_TRUE(result.sinkFailed);
    EXPECT_EQ(result.copied, 0u);
    int reads = 0;
    result = MemoryRangeCopy::Run(
        *m_scanner, 0x10000000, 0x10001000, sink, [&] { return reads == 3; },
        [&](uint64_t, uint64_t) { ++reads; });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.copied, 768u);
}

TEST_F(DiagnosticsOnScanner, SensorPollerKeepsTheLastWordAndZeroOnFailure)
{
    m_sim->scanner->SetDoorOpen(true);
    SensorPoller poller(*m_scanner, std::chrono::milliseconds(5));
    EXPECT_EQ(poller.Word(), 0u);
    ASSERT_TRUE(poller.Start());
    EXPECT_FALSE(poller.Start()); // one thread at a time
    auto waitFor = [](const std::function<bool()>& cond) {
        for (int i = 0; i < 5000 && !cond(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return cond();
    };
    EXPECT_TRUE(waitFor([&] { return (poller.Word() & 0x04000000) != 0; }));
    m_sim->device->SetAttached(false);
    EXPECT_TRUE(waitFor([&] { return poller.Word() == 0; }));
    m_sim->device->SetAttached(true);
    poller.Stop();
    EXPECT_FALSE(poller.Running());
    const uint64_t polls = poller.Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(poller.Polls(), polls); // nothing polls after the stop
    EXPECT_GT(polls, 1u);
}

TEST(ImprinterRegistrationRule, MillimetresAndDots)
{
    using namespace ImprinterRegistration;
    const std::pair<int16_t, const char*> shown[] = {{118, "2.5"},      {-118, "-2.5"}, {2, "0.0"},
                                                     {-2, "0.0"},       {0, "0.0"},     {1200, "25.4"},
                                                     {-32768, "-693.6"}};
    for (const auto& [dots, text] : shown)
        EXPECT_EQ(MillimetreText(dots), text) << dots;

    const std::pair<const char*, double> parsed[] = {{"2.5", 2.5},  {" -2.5mm", -2.5}, {"+1", 1.0},
                                                     {"abc", 0.0},  {"", 0.0},         {".5", 0.5},
                                                     {"1e1", 10.0}, {"3,5", 3.0},      {"--1", 0.0}};
    for (const auto& [text, value] : parsed)
        EXPECT_DOUBLE_EQ(ParseMillimetres(text), value) << text;
    EXPECT_DOUBLE_EQ(ParseMillimetres(std::string(127, '1') + "9"), ParseMillimetres(std::string(127, '1')));

    const std::pair<double, std::optional<int16_t>> dots[] = {
        {2.5, 118},     {-2.5, -118},          {0.01, 0},           {0.02, 1}, {-0.01, 0},
        {693.5, 32764}, {700.0, std::nullopt}, {-1e9, std::nullopt}};
    for (const auto& [mm, expected] : dots)
        EXPECT_EQ(DotsFromMillimetres(mm), expected) << mm;
}

TEST(ComponentListRule, AtMostOneHundredUnits)
{
    // A scanner that answers every index with a unit.
    auto transport = std::make_unique<FakeTransport>();
    // Moving the unique_ptr leaves the object where it is, so this pointer still reaches the calls
    // while the scanner keeps the transport.
    FakeTransport* fake = transport.get();
    fake->answerFor = [](const FakeTransport::Call&) {
        // The name starts at offset 0 and the version at 16; the zero fill ends both texts.
        std::vector<uint8_t> entry(24, 0);
        entry[0] = 'U';
        entry[16] = '1';
        return std::optional<FakeTransport::Answer>(FakeTransport::Answer{entry, {}});
    };
    CScanner scanner(std::move(transport), std::make_unique<FakeTransport>());
    const std::vector<ComponentEntry> list = ReadComponentList(scanner);
    EXPECT_EQ(list.size(), 100u);
    // No further index is asked for once the list is full, so the limit also ends the loop on a
    // device that never reports an end.
    EXPECT_EQ(fake->calls.size(), 100u);
    EXPECT_EQ(list[99].name, "U");
    EXPECT_EQ(list[99].version, "1");
}

// The wave file is chosen by name and may lie in a folder others can write: what someone
// put at that name is not written into, and a FIFO does not hold up the dialog.
TEST(WaveFile, NeverWrittenThroughAPlantedName)
{
    const std::string dir = TestEnvironment::MakeTempDir("wave-planted");
    const PlantedNames names(dir, ".dat");
    const uint8_t wave[4] = {1, 2, 3, 4};
    // An empty result means success, anything else is the error. A blocking open of the FIFO would
    // hang the test here instead of failing it.
    for (const std::string& path : {names.link, names.hard, names.fifo})
        EXPECT_NE(WriteAtFileStart(path, wave, sizeof wave), "") << path;
    EXPECT_TRUE(names.Untouched());
    // A fresh name in the same folder works, which shows that the refusals above came from the
    // planted names and not from the folder.
    EXPECT_EQ(WriteAtFileStart(dir + "/new.dat", wave, sizeof wave), "");
    EXPECT_EQ(TestEnvironment::ReadFile(dir + "/new.dat"), std::string("\1\2\3\4"));
}

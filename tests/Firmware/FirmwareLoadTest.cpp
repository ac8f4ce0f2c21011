#include "FirmwareLoadFixture.h"

#include "Base/Log.h"
#include "Firmware/FirmwareImage.h"
#include "SimLink/VirtualStillImage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// An S2 file of the bytes at the address, 32 bytes a line.
std::vector<std::string> Lines(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += 32) {
        const size_t n = std::min<size_t>(32, bytes.size() - at);
        lines.push_back(MakeSrecLine(2, address + uint32_t(at),
                                     {bytes.begin() + long(at), bytes.begin() + long(at + n)}));
    }
    return lines;
}

} // namespace

// Data only from 0x70010 to 0x7001F, the scanner in main firmware before the boot: the
// guarded area is erased once before writing, then the region again as its own erase;
// 64 writes and 64 reads of 1024 bytes; the rest of the region reads 0xFF.
TEST_F(FirmwareLoadTest, SixteenBytesInTheGuardedRegion)
{
    Start();
    BootIntoDownloadMode();
    ASSERT_TRUE(m_scanner->MainFirmware());
    const std::vector<uint8_t> data = Pattern(16, 0x31);
    const std::string path = WriteMot("guarded.mot", {"S00F000068656C6C6F202020202000003C",
                                                      MakeSrecLine(2, 0x70010, data), "S804000000FB"});
    const size_t mark = Sent().Size();
    const std::string log = m_dir + "/TovikTool.log";
    StartLog(log);
    DisplayRecord display;
    const FirmwareLoadReport report = Load(path, &display);
    StopLog();

    ASSERT_TRUE(report.Succeeded()) << report.message;
    // A log line per written chunk, with its address.
    const std::string logged = TestEnvironment::ReadFile(log);
    size_t chunks = 0;
    for (size_t at = logged.find("Address : "); at != std::string::npos;
         at = logged.find("Address : ", at + 1))
        ++chunks;
    EXPECT_EQ(chunks, 64u);
    EXPECT_NE(logged.find("Address : 70000h\r\n"), std::string::npos);
    EXPECT_NE(logged.find("Address : 7FC00h\r\n"), std::string::npos);
    ASSERT_EQ(report.regions.size(), 1u);
    EXPECT_EQ(report.regions[0].entry, 7);
    EXPECT_EQ(report.regions[0].size, 65536u);
    EXPECT_EQ(report.regions[0].fileBytes, 16u);
    EXPECT_EQ(report.guardedErase, 0x70000u);
    EXPECT_EQ(report.Written(), 65536u);
    EXPECT_EQ(report.Compared(), 65536u);

    std::vector<std::string> flash;
    for (const TracedCommand& c : Sent().From(mark).Commands())
        if (c.name == "ERASE FLASH" || c.name == "WRITE FLASH" || c.name == "READ FLASH")
            flash.push_back(OpAndAddress(c));
    ASSERT_EQ(flash.size(), 2u + 64u + 64u);
    EXPECT_EQ(flash[0], "ERASE FLASH 00070000");
    EXPECT_EQ(flash[1], "ERASE FLASH 00070000");
    EXPECT_EQ(flash[2], "WRITE FLASH 00070000");
    EXPECT_EQ(flash[65], "WRITE FLASH 0007FC00");
    EXPECT_EQ(flash[66], "READ FLASH 00070000");
    EXPECT_EQ(flash[129], "READ FLASH 0007FC00");

    EXPECT_EQ(display.totals, std::vector<int32_t>({8192, 65536}));
    EXPECT_EQ(display.written, 65536);
    EXPECT_EQ(display.compared, 65536);
    EXPECT_EQ(display.writtenItems, 64);
    EXPECT_EQ(display.comparedItems, 64);
    const std::vector<std::pair<int32_t, std::string>> texts = {
        {56, "Reading file..."}, {56, "Writing data..."},         {56, "Write data completed."},
        {57, "Compare data..."}, {57, "Compare data completed."},
    };
    EXPECT_EQ(display.texts, texts);

    std::vector<uint8_t> expected(65536, 0xFF);
    std::copy(data.begin(), data.end(), expected.begin() + 16);
    EXPECT_EQ(FlashAt(0x70000, 65536), expected);
}

// Regions 8 (whose start lies in the guarded area, both ends included), 14 and 15: a line
// across the border of 14 and 15 goes into both, a later line for the same address wins.
TEST_F(FirmwareLoadTest, SpanningLinesLaterLinesAndTheEndOfTheGuardedArea)
{
    Start();
    BootIntoDownloadMode();
    const std::vector<uint8_t> span = Pattern(16, 0x10);
    const std::string path =
        WriteMot("span.mot", {MakeSrecLine(3, 0x80000, Pattern(8, 0x40)), MakeSrecLine(3, 0xEFFF8, span),
                              MakeSrecLine(3, 0x80000, Pattern(4, 0x90))});
    const size_t mark = Sent().Size();
    const FirmwareLoadReport report = Load(path);
    ASSERT_TRUE(report.Succeeded()) << report.message;

    ASSERT_EQ(report.regions.size(), 3u);
    EXPECT_EQ(report.regions[0].entry, 8);
    EXPECT_EQ(report.regions[0].fileBytes, 12u) << "bytes given twice count twice";
    EXPECT_EQ(report.regions[1].entry, 14);
    EXPECT_EQ(report.regions[1].fileBytes, 8u);
    EXPECT_EQ(report.regions[2].entry, 15);
    EXPECT_EQ(report.regions[2].fileBytes, 8u);
    EXPECT_EQ(report.writeTotal, 0x10000u + 0x10000u + 0x8000u);
    EXPECT_EQ(report.guardedErase, 0x80000u);
    const Trace sent = Sent().From(mark);
    ASSERT_GE(sent.Size(), 4u);
    EXPECT_EQ(sent[0].name, "TEST UNIT READY")
        << "the reconnect's TEST UNIT READY, and its check that it answers";
    EXPECT_EQ(sent[1].name, "TEST UNIT READY");
    EXPECT_EQ(OpAndAddress(sent[2]), "ERASE FLASH 00080000") << "the guarded area first";
    EXPECT_EQ(OpAndAddress(sent[3]), "ERASE FLASH 00080000") << "then the region as its own erase";

    std::vector<uint8_t> entry8 = Pattern(4, 0x90);
    const std::vector<uint8_t> first = Pattern(8, 0x40);
    entry8.insert(entry8.end(), first.begin() + 4, first.end());
    EXPECT_EQ(FlashAt(0x80000, 8), entry8);
    EXPECT_EQ(FlashAt(0xEFFF8, 16), span);
}

// A scanner that already runs its boot program (its last identification said so) gets
// no extra erase of the guarded area.
TEST_F(FirmwareLoadTest, BootProgramAtIdentificationMeansNoGuardedErase)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    Start(options);
    ASSERT_TRUE(m_scanner->DownloadMode());
    ASSERT_FALSE(m_scanner->MainFirmware());
    const size_t mark = Sent().Size();
    const FirmwareLoadReport report = Load(WriteMot("boot.mot", Lines(0x70000, Pattern(100, 3))));
    ASSERT_TRUE(report.Succeeded()) << report.message;
    EXPECT_FALSE(report.guardedErase.has_value());
    EXPECT_EQ(Sent().From(mark).Count("ERASE FLASH"), 1u);
}

// Data wholly outside the flash: nothing is erased, written or read, and the load counts
// as done with both totals 0.
TEST_F(FirmwareLoadTest, DataOutsideTheFlashWritesNothing)
{
    Start();
    BootIntoDownloadMode();
    const size_t mark = Sent().Size();
    DisplayRecord display;
    const FirmwareLoadReport report =
        Load(WriteMot("outside.mot", Lines(0x200000, Pattern(64, 1))), &display);
    EXPECT_TRUE(report.Succeeded());
    EXPECT_TRUE(report.regions.empty());
    EXPECT_EQ(report.outsideBytes, 64u);
    EXPECT_FALSE(report.FlashChanged());
    EXPECT_EQ(display.totals, std::vector<int32_t>({8192, 0}));
    for (const TracedCommand& c : Sent().From(mark).Commands())
        EXPECT_TRUE(c.name != "ERASE FLASH" && c.name != "WRITE FLASH" && c.name != "READ FLASH") << c.cdb;
}

// Every kind of bad line, first or last in the file: the load ends before anything is
// sent to the scanner, naming the line and its reason.
TEST_F(FirmwareLoadTest, BadLinesEndTheLoadBeforeAnyCommand)
{
    Start();
    BootIntoDownloadMode();
    const std::string good = MakeSrecLine(2, 0x10000, Pattern(16, 9));
    std::string checksum = good;
    checksum.back() = checksum.back() == '0' ? '1' : '0';
    std::string odd = good;
    odd.insert(12, "A");
    std::string digit = good;
    digit[14] = 'G';
    std::string field = good;
    field[5] = 'x';
    const std::string tooLong = "S2" + std::string(kMotMaxLineLength, '0');
    // A data record cut before its checksum, or with its type in lower case, would be
    // passed over as a line without data, leaving a hole in the image.
    const std::string truncated = good.substr(0, 11);
    const std::string lowerType = "s" + good.substr(1);
    struct Case {
        std::string line;
        std::string reason;
    } cases[] = {
        {checksum, "checksum mismatch"},
        {odd, "odd number of characters in the data field"},
        {digit, "data character that is not a hexadecimal digit"},
        {field, "count, address or checksum field that is not hexadecimal"},
        {tooLong, "line longer than 1048576 characters"},
        {truncated, "data record too short for its count, address and checksum"},
        {"S1130", "data record too short for its count, address and checksum"},
        {lowerType, "record type in lower case"},
    };
    for (const Case& c : cases) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(c.reason + (first ? " (first line)" : " (last line)"));
            std::vector<std::string> lines = Lines(0x20000, Pattern(200, 5));
            if (first)
                lines.insert(lines.begin(), c.line);
            else
                lines.push_back(c.line);
            lines.push_back(c.line); // a second bad line is not the one named
            const int64_t expectedLine = first ? 1 : int64_t(lines.size()) - 1;
            const size_t mark = Sent().Size();
            const FirmwareLoadReport report = Load(WriteMot("bad.mot", lines));
            EXPECT_EQ(report.outcome, FirmwareLoadOutcome::BadLine);
            EXPECT_EQ(report.badLine, expectedLine);
            EXPECT_NE(report.message.find("line " + std::to_string(expectedLine) + ": " + c.reason),
                      std::string::npos)
                << report.message;
            EXPECT_NE(report.message.find("Nothing was written."), std::string::npos);
            EXPECT_EQ(FlashStateText(report), "the flash is untouched");
            EXPECT_TRUE(Sent().From(mark).Empty()) << "no command at all";
        }
    }
}

TEST_F(FirmwareLoadTest, MissingFileAndMissingFlashMapWriteNothing)
{
    Start();
    const size_t mark = Sent().Size();
    FirmwareLoadReport report = Load(m_dir + "/none.mot");
    EXPECT_EQ(report.outcome, FirmwareLoadOutcome::FileNotOpened);
    EXPECT_EQ(report.caption, "HostTool");
    EXPECT_EQ(report.message.rfind("Failure Loading\n\n" + m_dir + "/none.mot: No such file or directory", 0),
              0u)
        << report.message;

    // A scanner object that was never identified has no flash map.
    CScanner unidentified;
    CFirmwareLoad load(unidentified, WriteMot("fine.mot", Lines(0x10000, Pattern(32, 1))));
    load.Start();
    load.Join();
    EXPECT_EQ(load.Result(), 0);
    EXPECT_EQ(load.Report().outcome, FirmwareLoadOutcome::NoFlashMap);
    EXPECT_NE(load.Report().message.find("flash map"), std::string::npos);
    EXPECT_TRUE(Sent().From(mark).Empty());
}

// A write that answers good but stores nothing is found by the read-back; the load fails
// naming the first byte that differs, and a second load succeeds.
TEST_F(FirmwareLoadTest, LostWriteFailsTheLoadAndASecondLoadSucceeds)
{
    VirtualScannerOptions options;
    options.faults = {"flash-lost-write=70"}; // the 6th chunk of the second region
    Start(options);
    BootIntoDownloadMode();
    std::vector<uint8_t> image = Pattern(0x20000, 0x22);
    const std::string path = WriteMot("two.mot", Lines(0x30000, image));

    DisplayRecord display;
    FirmwareLoadReport report = Load(path, &display);
    EXPECT_EQ(report.outcome, FirmwareLoadOutcome::WriterFailed);
    EXPECT_EQ(report.message, "Data Compare Error");
    EXPECT_EQ(report.mismatchAddress, 0x40000u + 5 * 1024);
    ASSERT_EQ(report.regions.size(), 2u);
    EXPECT_EQ(report.regions[0].compared, 0x10000u);
    EXPECT_EQ(report.regions[1].written, 0x10000u);
    EXPECT_EQ(report.regions[1].compared, 5 * 1024u);
    EXPECT_TRUE(report.FlashChanged());
    EXPECT_EQ(display.compared, 0x10000 + 5 * 1024);
    EXPECT_EQ(FlashStateText(report),
              "entry 3 at 0x00030000: written and verified; entry 4 at 0x00040000: written, "
              "5120 bytes verified before the failure");
    EXPECT_TRUE(report.message.find("Compare") != std::string::npos);

    report = Load(path);
    EXPECT_TRUE(report.Succeeded()) << report.message;
    EXPECT_EQ(FlashAt(0x30000, 0x20000), image);
}

// The device drops off the bus in the middle of a region: the load fails with the
// command's error and says what it erased and wrote; once the device is back, a second
// load succeeds.
TEST_F(FirmwareLoadTest, DeviceLeavingTheBusFailsTheLoadAndASecondLoadSucceeds)
{
    // Four commands identify the boot program (the rejected vendor page with its sense
    // request), the load's reconnect sends TEST UNIT READY twice, then come the erase of
    // the first region and 20 of its chunks.
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    options.faults = {"leave-bus-after=27"};
    Start(options);
    ASSERT_EQ(Sent().Size(), 4u);
    std::vector<uint8_t> image = Pattern(0x20000, 0x5C);
    const std::string path = WriteMot("drop.mot", Lines(0x50000, image));

    FirmwareLoadReport report = Load(path);
    EXPECT_EQ(report.outcome, FirmwareLoadOutcome::WriterFailed);
    EXPECT_FALSE(report.message.empty());
    ASSERT_EQ(report.regions.size(), 2u);
    EXPECT_TRUE(report.regions[0].erased);
    EXPECT_EQ(report.regions[0].written, 20u * 1024);
    EXPECT_FALSE(report.regions[1].erased);
    EXPECT_EQ(report.Compared(), 0u);
    EXPECT_TRUE(report.FlashChanged());
    EXPECT_EQ(FlashStateText(report),
              "entry 5 at 0x00050000: erased, 20480 of 65536 bytes written; 1 more region is untouched");
    EXPECT_EQ(report.failedStep, "write");
    EXPECT_EQ(report.failedAddress, std::optional<uint32_t>(0x50000 + 20 * 1024));

    report = Load(path);
    EXPECT_TRUE(report.Succeeded()) << report.message;
    EXPECT_EQ(FlashAt(0x50000, 0x20000), image);
}

namespace {

// Erases as asked, but the answer of the first erase is lost: the host sees an aborted
// command.
class LostEraseAnswerDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        ScsiResult result =
            CountingDevice::Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
        if (cdb[0] == 0x2C && !m_lost) {
            m_lost = true;
            result.checkCondition = true;
            result.sense = {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x00};
        }
        return result;
    }

private:
    bool m_lost = false;
};

} // namespace

// An erase that failed may still have been done: the report never calls its region
// untouched, so the user is told to load again before restarting the scanner.
TEST_F(FirmwareLoadTest, FailedEraseCountsAsErased)
{
    for (bool mainFirmware : {false, true}) {
        SCOPED_TRACE(mainFirmware ? "the guarded area's erase" : "the region's own erase");
        VirtualScannerOptions options;
        options.startInBootProgram = !mainFirmware;
        Start(options);
        if (mainFirmware)
            BootIntoDownloadMode();
        UseEscapeServer(
            std::make_shared<EscapeServer>(std::make_shared<LostEraseAnswerDevice>(*m_sim->scanner)));
        const FirmwareLoadReport report = Load(WriteMot("lost.mot", Lines(0x70000, Pattern(64, 1))));
        EXPECT_EQ(report.outcome, FirmwareLoadOutcome::WriterFailed);
        ASSERT_EQ(report.regions.size(), 1u);
        EXPECT_TRUE(report.regions[0].erased);
        EXPECT_EQ(report.regions[0].written, 0u);
        EXPECT_TRUE(report.FlashChanged());
        EXPECT_EQ(FlashStateText(report), "entry 7 at 0x00070000: erased");
        EXPECT_EQ(report.failedStep, "erase");
        EXPECT_EQ(report.failedAddress, std::optional<uint32_t>(0x70000));
        TearDown();
    }
}

namespace {

// Holds the first flash write chunk until the test lets it through.
class GatedDevice : public CountingDevice {
public:
    using CountingDevice::CountingDevice;
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        if (cdb[0] == 0x2D) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_arrived = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return CountingDevice::Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
    }
    void WaitForWrite()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_arrived; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

} // namespace

// A cancel before the writer starts sends nothing; one while a region is written lets
// that region finish and stops before the next.
TEST_F(FirmwareLoadTest, CancelStopsAtASafePoint)
{
    Start();
    BootIntoDownloadMode();
    const std::string path = WriteMot("cancel.mot", Lines(0x10000, Pattern(0x20000, 0x77)));
    {
        // A settle time that has not passed when the cancel comes: real time.
        m_scanner->Link().SetClock(std::shared_ptr<HostClock>(std::shared_ptr<HostClock>(), &RealClock()));
        const size_t mark = Sent().Size();
        CFirmwareLoad load(
            *m_scanner, path,
            {std::chrono::milliseconds(0), std::chrono::milliseconds(60000), std::chrono::milliseconds(0)});
        load.Start();
        load.Cancel();
        load.Join();
        EXPECT_EQ(load.Report().outcome, FirmwareLoadOutcome::Cancelled);
        EXPECT_NE(load.Report().message.find("Nothing was written."), std::string::npos);
        EXPECT_TRUE(Sent().From(mark).Empty());
        m_scanner->Link().SetClock(m_clock);
    }
    // The load reconnects, and so reaches the scanner through the gate.
    auto gate = std::make_shared<GatedDevice>(*m_sim->scanner);
    UseEscapeServer(std::make_shared<EscapeServer>(gate));
    CFirmwareLoad load(*m_scanner, path);
    load.Start();
    gate->WaitForWrite();
    load.Cancel();
    gate->Open();
    load.Join();
    const FirmwareLoadReport report = load.Report();
    EXPECT_EQ(report.outcome, FirmwareLoadOutcome::Cancelled);
    ASSERT_EQ(report.regions.size(), 2u);
    EXPECT_EQ(report.regions[0].written, 0x10000u) << "the region under way is finished";
    EXPECT_FALSE(report.regions[1].erased);
    EXPECT_EQ(report.regions[1].written, 0u);
    EXPECT_EQ(load.Result(), 0);
}

// A load's flash survives the device: a new virtual scanner on the same state file reads
// it back.
TEST_F(FirmwareLoadTest, StateFileKeepsTheLoadedFlash)
{
    VirtualScannerOptions options;
    options.stateFile = m_dir + "/device.state";
    Start(options);
    BootIntoDownloadMode();
    const std::vector<uint8_t> image = Pattern(5000, 0x3D);
    ASSERT_TRUE(Load(WriteMot("kept.mot", Lines(0xF8000, image))).Succeeded());
    m_scanner->Close();
    m_scanner.reset();
    m_sim.reset();

    Start(options);
    EXPECT_TRUE(m_scanner->DownloadMode()) << "the device restarts in its boot program";
    EXPECT_EQ(FlashAt(0xF8000, 5000), image);
}

// The device gone for good before the load reconnects: the load ends before its writer,
// with the reason, and nothing written.
TEST_F(FirmwareLoadTest, NoScannerAtTheReconnectWritesNothing)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    options.faults = {"leave-bus-after=4", "no-reconnect"}; // the four commands of the connection
    Start(options);
    ASSERT_FALSE(m_sim->scanner->Present());
    const FirmwareLoadReport report = Load(WriteMot("late.mot", Lines(0x10000, Pattern(64, 1))));
    EXPECT_EQ(report.outcome, FirmwareLoadOutcome::NotReconnected);
    EXPECT_EQ(report.message,
              "The scanner did not come back in its boot program within 180 s. No scanner was "
              "found. The scanner is not connected.\nNothing was written.");
    EXPECT_NE(report.message.find("Nothing was written."), std::string::npos);
    EXPECT_EQ(Sent().Size(), 4u) << "no command after the connection";
}

// A cancel while the load waits for the boot program ends the wait at once: the load is
// stopped, not failed after the whole bound.
TEST_F(FirmwareLoadTest, CancelEndsTheWaitForTheBootProgram)
{
    VirtualScannerOptions options;
    options.startInBootProgram = true;
    options.faults = {"leave-bus-after=4", "no-reconnect"};
    Start(options);
    CFirmwareLoad load(*m_scanner, WriteMot("wait.mot", Lines(0x10000, Pattern(64, 1))));
    // The first pause between two attempts: the user cancels.
    std::atomic<int> pauses{0};
    m_clock->OnWait([&](int32_t ms) {
        if (ms == 250 && pauses++ == 0)
            load.Cancel();
    });
    load.Start();
    load.Join();
    EXPECT_EQ(load.Report().outcome, FirmwareLoadOutcome::Cancelled) << load.Report().message;
    EXPECT_NE(load.Report().message.find("Nothing was written."), std::string::npos);
    EXPECT_EQ(pauses.load(), 1) << "no attempt after the cancel";
    EXPECT_EQ(Sent().Size(), 4u);
}

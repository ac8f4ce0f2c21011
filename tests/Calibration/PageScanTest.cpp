// The page scan and the registration adjustment over a scripted device: pages whose bytes
// the test makes, errors at chosen commands, and the queues and threads afterwards.
#include "Base/Paths.h"
#include "Base/SettingsStore.h"
#include "Calibration/CalibrationTestSupport.h"
#include "Calibration/PageImage.h"
#include "Calibration/PagePipeline.h"
#include "Support/ScannerFixture.h"

#include <map>

namespace {

// Stands in for the device: each transport call passes through Answer, which fails it, serves page
// bytes or handles the registration pair according to the start of its command block. Tests set
// the members below before they call the scanner and inspect them afterwards.
class ScriptedPages : public ScannerFixture {
protected:
    void SetUp() override
    {
        // The settings have to be in place before a scan, because Answer takes the page's width
        // and bytes per line from them.
        PrepareScriptedScanner(*scanner, "pages");
        StartTestLog();
        sti().answerFor = [this](const FakeTransport::Call& call) { return Answer(call); };
    }
    void TearDown() override { SettingsStore::SetFile(""); }

    // Sets the page the next SCAN delivers: lines of the scanner's bytes per line, pixel
    // (x, y) = value(x, y).
    void MakePage(int32_t lines, const std::function<uint8_t(int32_t, int32_t)>& value)
    {
        m_lines = lines;
        m_value = value;
    }

    // Looks at the three queues a page passes through. The status queue is not included.
    bool QueuesEmpty() const
    {
        return scanner->RequestQueue().Empty() && scanner->DataQueue().Empty() &&
               scanner->PageQueue().Empty();
    }

    std::vector<uint8_t> pageBytes; // of the last SCAN
    int32_t bytesPerLine = 0;
    // The key is compared with the start of the block's hex text. An entry is erased when it
    // fires, so a repeated command succeeds.
    std::map<std::string, CCmdError> failAt; // block prefix -> error (once)
    // Counted from 1 and restarted by each SCAN, so 0 matches no read. Unlike failAt it is not
    // used up, and a test must set it back to 0 before it expects a good page.
    int failOnRead = 0;                      // the n-th READ(10) of image data fails
    // The pair the device reports as stored. Error tests expect it to be written back unchanged.
    std::pair<int16_t, int16_t> registration{7, -7};
    // Each pair that was written successfully, in order.
    std::vector<std::pair<int16_t, int16_t>> writtenRegistration;

private:
    std::optional<FakeTransport::Answer> Answer(const FakeTransport::Call& call)
    {
        // Failures come before the normal replies, so a failing command has no effect: a failed
        // SCAN makes no page, and a failed registration write is not recorded.
        for (auto it = failAt.begin(); it != failAt.end(); ++it) {
            if (call.block.rfind(it->first, 0) == 0) {
                FakeTransport::Answer a;
                a.error = it->second;
                failAt.erase(it);
                return a;
            }
        }
        // The page is made when the scan starts, from the settings in force at that moment, so it
        // has the geometry the scanner just asked for.
        if (call.block.rfind("1B", 0) == 0) {
            const CSetting& s = scanner->Settings();
            bytesPerLine = s.BytesPerLineFor(s.m_width);
            pageBytes.assign(size_t(bytesPerLine) * size_t(m_lines), 0);
            // Just the pixels are filled. Padding at the end of a line keeps its 0, such as the
            // one byte after 1701 pixels in a 1702-byte line.
            for (int32_t y = 0; y < m_lines; ++y)
                for (int32_t x = 0; x < s.m_width; ++x)
                    pageBytes[size_t(y) * size_t(bytesPerLine) + size_t(x)] = m_value(x, y);
            m_offset = 0;
            m_reads = 0;
        } else if (call.block.rfind("28 00 00", 0) == 0) {
            FakeTransport::Answer a;
            // A failed read returns before m_offset moves, so it consumes no page bytes.
            if (++m_reads == failOnRead) {
                a.error = SenseError(3, 0x80, 0x00);
                return a;
            }
            // Near the end fewer bytes remain than were asked for, and after the end n is 0.
            const size_t n = std::min(pageBytes.size() - m_offset, size_t(call.length));
            a.data.assign(pageBytes.begin() + std::ptrdiff_t(m_offset),
                          pageBytes.begin() + std::ptrdiff_t(m_offset + n));
            m_offset += n;
            // A short read delivers its data together with an error that carries the number of
            // missing bytes. For 2800 lines of 1702 bytes, 4765600 in all, the fifth 1 MiB read
            // gets 571296 bytes and reports 477280 missing.
            if (n < size_t(call.length))
                a.error = SenseError(0x20, 0, 0, uint32_t(size_t(call.length) - n));
            return a;
        } else if (call.block.rfind("FF 00 47", 0) == 0) {
            FakeTransport::Answer a;
            // Each value travels high byte first, so -7 is sent as FF F9.
            a.data = {uint8_t(registration.first >> 8), uint8_t(registration.first),
                      uint8_t(registration.second >> 8), uint8_t(registration.second)};
            return a;
        } else if (call.block.rfind("FF 00 48", 0) == 0) {
            // The cast to int16_t restores the sign: FF F9 is 65529 as an int and becomes -7
            // again.
            writtenRegistration.emplace_back(int16_t(call.data[0] << 8 | call.data[1]),
                                             int16_t(call.data[2] << 8 | call.data[3]));
        }
        // Other commands succeed with no data.
        return FakeTransport::Answer{};
    }

    int32_t m_lines = 0;
    std::function<uint8_t(int32_t, int32_t)> m_value = [](int32_t, int32_t) { return uint8_t(0); };
    size_t m_offset = 0;
    int m_reads = 0;
};

// The value changes by 7 per pixel and 13 per line, modulo 256, so a page joined one byte or one
// line out of place doesn't match.
uint8_t Pattern(int32_t x, int32_t y)
{
    return uint8_t((x * 7 + y * 13) & 0xFF);
}

TEST_F(ScriptedPages, PageOfSeveralPiecesIsJoinedExactlyAndNothingIsLeftBehind)
{
    scanner->SetResolutions(200, 200);
    scanner->Settings().m_fullLength = 1;
    scanner->Settings().m_duplex = 0;
    // 1702 bytes per line do not divide 1 MiB: every piece ends inside a line.
    MakePage(2800, Pattern);
    PageImage page;
    scanner->ScanPage(page);
    EXPECT_EQ(bytesPerLine, 1702);
    EXPECT_EQ(page.width, 1701);
    EXPECT_EQ(page.bytesPerLine, 1702);
    EXPECT_EQ(page.bitsPerSample, 8);
    EXPECT_EQ(page.samplesPerPixel, 1);
    EXPECT_EQ(page.lines, 2800);
    // Compares whole lines, padding included, with what the device sent.
    EXPECT_TRUE(page.pixels == pageBytes);
    EXPECT_TRUE(QueuesEmpty());
    // The requests reached the scan settings, and the set-up went out in order.
    const CSetting& s = scanner->Settings();
    EXPECT_EQ(s.m_width, 1701);
    EXPECT_EQ(s.m_length, 2800);
    EXPECT_EQ(s.m_bitsPerSample, 8);
    EXPECT_EQ(s.m_samplesPerPixel, 1);
    std::vector<std::string> ops;
    // The first two characters of a block are the operation code in hex.
    for (const std::string& b : sti().Blocks())
        ops.push_back(b.substr(0, 2));
    ASSERT_GE(ops.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 5),
              (std::vector<std::string>{"D6", "24", "24", "1B", "28"}));
    // 4765600 / 1048576 is about 4.5, so four full reads and a short one. The short one must end
    // the page without a further read.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "28"), 5); // 4.77 MB in 1 MiB reads
    // Mode page 0x32 carries the full-length flag.
    EXPECT_EQ(sti().calls[0].data[4], 0x32);
    EXPECT_EQ(sti().calls[0].data[10] & 0x20, 0x20);
}

TEST_F(ScriptedPages, ErrorsAtEveryStageReachTheCallerAndLeaveNoItem)
{
    struct Case {
        const char* name;
        std::string block; // fails once
        int read;          // or the n-th image read fails
    };
    const Case cases[] = {
        {"mode page", "D6", 0}, {"window", "24", 0},   {"scan start", "1B", 0},
        {"first read", "", 1},  {"third read", "", 3},
    };
    // The cases share one scanner, so each also shows that the failure before it left nothing that
    // disturbs the next scan.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanner->SetResolutions(200, 200);
        MakePage(2800, Pattern);
        failAt.clear();
        if (!c.block.empty())
            failAt.emplace(c.block, SenseError(3, 0x80, 0x00));
        failOnRead = c.read;
        PageImage page;
        page.lines = 77; // untouched on error
        try {
            scanner->ScanPage(page);
            ADD_FAILURE() << "no error";
        } catch (const CCmdError& e) {
            EXPECT_EQ(e.SenseKey(), 3);
            EXPECT_EQ(e.Asc(), 0x80);
        }
        EXPECT_EQ(page.lines, 77);
        EXPECT_TRUE(QueuesEmpty());
    }
    // The next page starts afresh.
    failOnRead = 0;
    PageImage page;
    scanner->ScanPage(page);
    EXPECT_EQ(page.lines, 2800);
}

TEST_F(ScriptedPages, ConverterAnnouncesTheFormatOnceBeforeThePiecesAndKeepsSplitLinesWhole)
{
    MessageQueue data, pages;
    CSetting s;
    s.m_width = 5;
    s.m_bitsPerSample = 8;
    s.m_samplesPerPixel = 1;
    // The reader's description: 8 and 10 are consumed by the converter.
    data.Push(std::make_unique<PairItem>(4, 5));
    data.Push(std::make_unique<PairItem>(8, 8));
    data.Push(std::make_unique<PairItem>(10, 6)); // 5 pixels: 6 bytes
    // Seven lines of six bytes with distinct values, so a lost, repeated or moved byte shows in
    // the joined result.
    std::vector<uint8_t> bytes(6 * 7);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    // Pieces of 4, 13 and 25 bytes: lines split twice.
    for (auto [from, to] : {std::pair{0, 4}, {4, 17}, {17, 42}})
        data.Push(std::make_unique<DataPieceItem>(ByteBuffer(bytes.data() + from, to - from)));
    data.Push(std::make_unique<PhaseMarkerItem>());
    data.Push(std::make_unique<EndMarkerItem>());
    // Everything up to the end marker is queued beforehand, so the converter can run on the test's
    // own thread without waiting for a reader.
    PagePipeline::ConvertPages(data, pages, s);

    std::vector<std::string> kinds;
    std::vector<uint8_t> joined;
    int lines = 0;
    while (auto item = pages.Pop()) {
        if (auto pair = ItemCast<PairItem>(item)) {
            kinds.push_back("pair " + std::to_string(pair->Id()) + "=" + std::to_string(pair->Value()));
        } else if (auto piece = ItemCast<ImagePieceItem>(item)) {
            const ImagePiece& p = piece->Piece();
            kinds.push_back("piece " + std::to_string(p.lines));
            EXPECT_EQ(p.bytesPerLine, 6);
            EXPECT_EQ(p.head.Size() % 6, 0);
            joined.insert(joined.end(), p.head.Data(), p.head.Data() + p.head.Size());
            // A piece's lines come in two parts: head holds whole lines, among them one put
            // together across a split, and the others lie in data from offset on. Head has to be
            // read first to keep the page in order.
            const int32_t rest = (p.lines - p.head.Size() / 6) * 6;
            EXPECT_LE(p.offset + rest, p.data.Size());
            joined.insert(joined.end(), p.data.Data() + p.offset, p.data.Data() + p.offset + rest);
            lines += p.lines;
        } else {
            kinds.push_back(std::to_string(int(item->Kind())));
        }
    }
    // The first 4 bytes complete no line, yet a piece of 0 lines is still passed on. With 13 more,
    // 17 bytes complete two lines and leave 5 over, and 5 + 25 = 30 bytes complete the last five.
    // The two closing numbers are the kinds of the phase and end markers.
    EXPECT_EQ(kinds, (std::vector<std::string>{"pair 4=5", "pair 8=8", "pair 10=6", "piece 0", "piece 2",
                                               "piece 5", "9", "1"}));
    EXPECT_EQ(lines, 7);
    EXPECT_EQ(joined, bytes);
}

TEST_F(ScriptedPages, CollectorRaisesTheLastErrorAndLeavesThePageWithoutOne)
{
    // The collector must read on to the end marker after an error. Stopping at the first one would
    // raise the wrong text and leave items for the next page.
    MessageQueue pages;
    pages.Push(std::make_unique<ErrorItem>(CCmdError("first")));
    pages.Push(std::make_unique<ErrorItem>(CCmdError("second")));
    pages.Push(std::make_unique<EndMarkerItem>());
    PageImage page;
    try {
        PagePipeline::CollectPage(pages, page);
        ADD_FAILURE() << "no error";
    } catch (const CCmdError& e) {
        EXPECT_EQ(e.Text(), "second");
    }
    // The same queue is used again, which works because the failed collection emptied it. A format
    // pair without any image piece does not make a page, so the result is false.
    pages.Push(std::make_unique<PairItem>(5, 10));
    pages.Push(std::make_unique<EndMarkerItem>());
    EXPECT_FALSE(PagePipeline::CollectPage(pages, page));
    EXPECT_TRUE(page.Empty());
}

// The registration page: dark before the leading edge and after the trailing edge in the
// sampled column (79 at 200 dpi and 10 mm), white elsewhere.
TEST_F(ScriptedPages, RegistrationValuesFromTheDarkRuns)
{
    // The lengths of the dark runs in lines, and the pair that must be stored for them.
    struct Case {
        int32_t top, bottom;
        int16_t off, on;
    };
    // C = 200 x 200 / 600 = 66.
    const Case cases[] = {{100, 50, -84, 234}, {0, 30, -24, -66}, {30, 16, 18, 24}};
    // Lines at 200 dpi count three times in the 600 dpi base. The on value is 3 x top - 66 and the
    // off value is 66 - 3 x bottom, so 100 and 50 give 300 - 66 = 234 and 66 - 150 = -84. Without
    // a dark top run the on value is just -66.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        writtenRegistration.clear();
        MakePage(2800, [&](int32_t x, int32_t y) -> uint8_t {
            const bool dark = y < c.top || y >= 2800 - c.bottom;
            // Column 79 is 10 mm at 200 dpi, 78.7 rounded. Its neighbours are white throughout, so
            // sampling any other column would find no dark run.
            return x == 79 && dark ? 40 : 200;
        });
        scanner->RegistAdjustment();
        // The first write is the provisional pair used for the scan, and the second is the result
        // computed from the page.
        ASSERT_EQ(writtenRegistration.size(), 2u);
        EXPECT_EQ(writtenRegistration[0], (std::pair<int16_t, int16_t>(66, -66)));
        EXPECT_EQ(writtenRegistration[1], (std::pair<int16_t, int16_t>(c.off, c.on)));
        const RegistrationRecord& r = scanner->CalibrationData().m_registration;
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.topDark, c.top);
        EXPECT_EQ(r.bottomDark, c.bottom);
        EXPECT_EQ(r.column, 79);
    }
    // These log lines belong to the third case, whose top run is 30 lines.
    EXPECT_NE(LogText().find("lOnRegist 30\r\n"), std::string::npos);
    EXPECT_NE(LogText().find("ServiceSetRegist lOffRegist 18, lOnRegist 24\r\n"), std::string::npos);
    EXPECT_NE(LogText().find("Set Resist Data = 24 - 18"), std::string::npos);
}

TEST_F(ScriptedPages, RegistrationErrorsRestoreThePairAndRaiseTheSameError)
{
    // Either a command block or a read number selects the failure. With neither, the empty page
    // itself causes the error.
    struct Case {
        const char* name;
        std::string block;
        int read;
        int32_t pageLines;
        std::string text; // expected error text, or "" for the jam
    };
    const Case cases[] = {
        {"jam at the scan start", "1B", 0, 2800, ""},
        {"jam in the page", "", 2, 2800, ""},
        {"no image data", "", 0, 0, "Not enough memory."},
        {"storing the pair", "FF 00 48 00 00 00 00 00 04 00", 0, 2800, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writtenRegistration.clear();
        failAt.clear();
        MakePage(c.pageLines, [](int32_t, int32_t) { return uint8_t(200); });
        // For the last case this makes the provisional write fail. Answer doesn't record that
        // write, so the restored pair is what remains in the list.
        if (!c.block.empty()) // the block of the first registration write
            failAt.emplace(c.block, SenseError(3, 0x80, 0x00));
        failOnRead = c.read;
        try {
            scanner->RegistAdjustment();
            ADD_FAILURE() << "no error";
        } catch (const CCmdError& e) {
            if (c.text.empty())
                EXPECT_EQ(e.SenseKey(), 3);
            else
                EXPECT_EQ(e.ErrorText(), c.text);
        }
        ASSERT_FALSE(writtenRegistration.empty());
        // Whatever was written before the error, the last write must put back the pair the device
        // held at the start.
        EXPECT_EQ(writtenRegistration.back(), registration);
        EXPECT_TRUE(QueuesEmpty());
    }
    // An error before the pair was read touches no pair.
    writtenRegistration.clear();
    failOnRead = 0;
    // This command goes out before the pair is read. A restore at this point would overwrite the
    // device's pair with values that never came from it.
    failAt.emplace("31", SenseError(3, 0x3A, 0x00));
    EXPECT_THROW(scanner->RegistAdjustment(), CCmdError);
    EXPECT_TRUE(writtenRegistration.empty());
}

TEST_F(ScriptedPages, DebugPageIsSavedWhenAsked)
{
    // Set after the fixture has loaded the calibration settings, and it still has to take effect
    // for this adjustment.
    SettingsStore::WriteInt("Scanner", "DebugRegistAdjust", 1);
    // The dark top lines tell the first row from the last, and the dark first column makes the
    // left edge differ from the rest of a white line.
    MakePage(2800, [](int32_t x, int32_t y) -> uint8_t { return y < 30 || x == 0 ? 10 : 220; });
    scanner->RegistAdjustment();
    const std::string bmp = TestEnvironment::ReadFile(Paths::TempDirectory() + "DebugAdjust.bmp");
    // 54-byte header, 1 KiB palette, 2800 rows of 1704 bytes (1701 padded to 4).
    ASSERT_EQ(bmp.size(), 54u + 1024u + 2800u * 1704u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Rows bottom-up: the last row of the file is the top line of the page (dark).
    EXPECT_EQ(uint8_t(bmp[54 + 1024 + 2799 * 1704 + 5]), 10);
    // Byte 5 of a row lies clear of the dark column 0, so its value depends on the line alone.
    EXPECT_EQ(uint8_t(bmp[54 + 1024 + 5]), 220);
}

} // namespace

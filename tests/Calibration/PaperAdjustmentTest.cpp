// The paper-path adjustments on the virtual scanner: the registration against the page
// geometry the device makes.
#include "Calibration/PageImage.h"
#include "Calibration/VirtualCalibrationFixture.h"
#include "SimLink/EscapeServer.h"

#include <atomic>
#include <mutex>

namespace {

class PaperAdjustment : public VirtualCalibration {};

TEST_F(PaperAdjustment, RegistrationFindsThePairThatPutsTheEdgesInPlace)
{
    Start();
    scanner->RegistAdjustment();
    // The device darkens (24 - on) and (off - 18) lines at 600 dpi before and after the
    // sheet: with the measuring pair (66, -66) at 200 dpi that is 30 and 16 lines.
    const RegistrationRecord& r = scanner->CalibrationData().m_registration;
    EXPECT_EQ(r.topDark, 30);
    EXPECT_EQ(r.bottomDark, 16);
    EXPECT_EQ(r.off, 18);
    EXPECT_EQ(r.on, 24);
    EXPECT_EQ(scanner->ReadRegistData(0), (std::pair<int16_t, int16_t>(18, 24)));
    // Once in place, a second adjustment keeps it.
    scanner->RegistAdjustment();
    EXPECT_EQ(scanner->ReadRegistData(0), (std::pair<int16_t, int16_t>(18, 24)));
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Regist Adjustment", "Saving Regist Data...",
                                                       "Regist Adjustment", "Saving Regist Data..."}));
}

// Two virtual scanners given the same commands at the same clock: the host's reads reach
// the first through the path that writes the image data into the host's buffer, the second
// answers each in a vector of its own, as the device always did.
class TwinDevices : public EscapeDevice {
public:
    explicit TwinDevices(VirtualScannerOptions options)
    {
        options.clockMs = [this] { return m_now.load(); };
        m_placed = std::make_unique<VirtualScanner>(options);
        m_plain = std::make_unique<VirtualScanner>(options);
    }
    ScsiResult Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                       size_t dataOutLength, size_t dataInLength) override
    {
        return ExecuteInto(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength, nullptr);
    }
    ScsiResult ExecuteInto(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                           const uint8_t* dataOut, size_t dataOutLength, size_t dataInLength,
                           uint8_t* buffer) override
    {
        m_now += 1;
        ScsiResult placed =
            m_placed->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength, buffer);
        const ScsiResult plain =
            m_plain->Execute(cdb, cdbLength, direction, dataOut, dataOutLength, dataInLength);
        std::lock_guard lock(m_mutex);
        const bool imageRead = cdbLength == 10 && cdb[0] == 0x28 && cdb[2] == 0;
        if (imageRead) {
            ++reads;
            EXPECT_EQ(plain.dataIn.size(), placed.DataInSize());
            if (placed.dataInPlaced > 0) {
                ++placedReads;
                const size_t n = std::min(placed.dataInPlaced, plain.dataIn.size());
                if (!std::equal(plain.dataIn.begin(), plain.dataIn.begin() + std::ptrdiff_t(n), buffer))
                    ++differentReads;
            }
            image.insert(image.end(), plain.dataIn.begin(), plain.dataIn.end());
        }
        return placed;
    }
    bool Present() const override { return m_placed->Present(); }
    uint64_t Generation() const override { return m_placed->Generation(); }
    std::string FriendlyName() const override { return m_placed->FriendlyName(); }
    std::string InternalName() const override { return m_placed->InternalName(); }
    int AddPresenceListener(std::function<void(bool)> listener) override
    {
        return m_placed->AddPresenceListener(std::move(listener));
    }
    void RemovePresenceListener(int id) override { m_placed->RemovePresenceListener(id); }

    std::mutex m_mutex;
    int reads = 0, placedReads = 0, differentReads = 0;
    std::vector<uint8_t> image; // the image data of the plain device's reads

private:
    std::atomic<int64_t> m_now{1000};
    std::unique_ptr<VirtualScanner> m_placed, m_plain;
};

// A page read into place through the still-image layer and joined by the page scan is
// byte for byte the image the device makes.
TEST(PageScanOnTheDevice, PagesReadIntoPlaceAreTheDevicesImage)
{
    const std::string dir = TestEnvironment::MakeTempDir("twin-pages");
    SettingsStore::SetFile(dir + "/toviktool.toml");
    VirtualScannerOptions options;
    options.feederSheets = 5;
    auto twins = std::make_shared<TwinDevices>(options);
    UseEscapeServer(std::make_shared<EscapeServer>(twins));
    {
        CScanner scanner;
        scanner.LoadCalibrationSettings();
        ASSERT_TRUE(scanner.Connect(CServiceToolApp::DevicePatterns()));
        struct Case {
            uint16_t resolution;
            int32_t fullLength;
        };
        for (const Case c : {Case{200, 1}, Case{150, 0}}) {
            SCOPED_TRACE(c.resolution);
            twins->image.clear();
            twins->reads = twins->placedReads = twins->differentReads = 0;
            scanner.SetResolutions(c.resolution, c.resolution);
            CSetting& s = scanner.Settings();
            s.m_SensorPath = 16;
            s.m_duplex = 0;
            s.m_fullLength = c.fullLength;
            PageImage page;
            scanner.ScanPage(page);
            ASSERT_GT(page.lines, 100);
            EXPECT_GT(twins->reads, 1); // more than one piece, the last one short
            EXPECT_EQ(twins->placedReads, twins->reads);
            EXPECT_EQ(twins->differentReads, 0);
            EXPECT_TRUE(page.pixels == twins->image)
                << page.pixels.size() << " bytes, the device " << twins->image.size();
        }
        scanner.Close();
    }
    SetStillImageProvider(nullptr);
    SettingsStore::SetFile("");
}

} // namespace

/*
 * Checks how calibration values move between the settings file behind SettingsStore, the
 * calibration object and the scan settings record. The tests load the calibration first, most then
 * seed the record with InitialScanSettings or change a value in memory, and a save or write-back
 * follows. Reading the store directly afterwards shows which keys were written, so a missing key
 * matters as much as a stored number. SettingsStore's file is static state shared by the whole
 * process, so the fixture points it at a file of its own before anything is loaded.
 */
#include "Scanner/CalibrationSettings.h"
#include "Base/SettingsStore.h"
#include "Support/ScannerFixture.h"

#include <filesystem>

namespace {

class CalibrationSettingsTest : public ScannerFixture {
protected:
    void SetUp() override
    {
        m_file = TestEnvironment::MakeTempDir("settings") + "/toviktool.toml";
        SettingsStore::SetFile(m_file);
    }
    void TearDown() override { SettingsStore::SetFile(""); }
    bool FileExists() const { return std::filesystem::exists(m_file); }
    std::string m_file;
};

TEST_F(CalibrationSettingsTest, DefaultsOfAnEmptyProfile)
{
    scanner->LoadCalibrationSettings();
    const CalibrationSettings& c = scanner->Calibration();
    EXPECT_EQ(c.Section(), "Scanner");
    EXPECT_EQ(c.GainDefault(), 15);
    EXPECT_EQ(c.OffsetDefault(), 3);
    EXPECT_EQ(c.LedDefault(), 1023);
    EXPECT_EQ(c.GainMax(), 255);
    EXPECT_EQ(c.ResistMax(), 200);
    EXPECT_EQ(c.ResistDetectHeight(), 10);
    EXPECT_EQ(c.DfdDefaultTarget(), 96);
    EXPECT_EQ(c.DfdDefaultReceiveLight(), 107);
    EXPECT_EQ(c.DfdDefaultTargetLightRange(), 2);
    EXPECT_EQ(c.m_windowWidthDefault.m_value, 5104);
    // The spelling of this key is part of the stored format. The write-back tests look up the same
    // string, and changing it would orphan values already stored.
    EXPECT_EQ(c.m_rgbDefaultValue.m_key, "RGB Defalut Value");
    EXPECT_EQ(c.m_logFile.m_value, "");
}

TEST_F(CalibrationSettingsTest, EmptyProfileCreatesNothingWhenNothingChanged)
{
    scanner->LoadCalibrationSettings();
    scanner->InitialScanSettings();
    scanner->SaveCalibrationSettings();
    // Neither call finds a value that differs from what was loaded, so not even an empty file may
    // appear.
    EXPECT_FALSE(FileExists());
    scanner->WriteBackCalibrationSettings();
    EXPECT_FALSE(FileExists());
}

TEST_F(CalibrationSettingsTest, ChangedScanSettingsAreWrittenBack)
{
    scanner->LoadCalibrationSettings();
    scanner->InitialScanSettings();
    // Just these two values leave their defaults, so the other keys must stay absent. m_SensorPath
    // is stored under the RGB key.
    scanner->Settings().m_xResolution = 300;
    scanner->Settings().m_SensorPath = 32;
    scanner->PostStatus("left over");
    scanner->SaveCalibrationSettings();
    EXPECT_TRUE(scanner->StatusQueue().Empty());
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "XResolution"), 300);
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "RGB Defalut Value"), 32);
    EXPECT_FALSE(SettingsStore::ReadInt("Scanner", "YResolution").has_value());
    EXPECT_FALSE(SettingsStore::ReadInt("Scanner", "Gain Default").has_value());
}

TEST_F(CalibrationSettingsTest, UnseededRecordOfTheBootProgramKeepsTheStoredValues)
{
    SettingsStore::WriteInt("Scanner", "XResolution", 300);
    scanner->LoadCalibrationSettings();
    // connected in download mode: the record is zeroed and never seeded
    scanner->Settings().ResetForConnection();
    // The log file name is not part of the zeroed record, so this change must still be saved while
    // the record's zeros are ignored.
    scanner->Calibration().m_logFile.m_value = "cal.log";
    scanner->SaveCalibrationSettings();
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "XResolution"), 300);
    for (const char* key : {"YResolution", "Window Width Default", "Window Length Default", "Scanning Side",
                            "Compo Default Value", "RGB Defalut Value"})
        EXPECT_FALSE(SettingsStore::ReadInt("Scanner", key).has_value()) << key;
    EXPECT_EQ(SettingsStore::ReadString("Scanner", "Log File"), "cal.log");
}

TEST_F(CalibrationSettingsTest, DoubleFeedDefaultsAreNeverWrittenBack)
{
    scanner->LoadCalibrationSettings();
    // Both values differ from their defaults (107 becomes 120, 255 becomes 200), yet just the gain
    // limit may reach the store.
    scanner->Calibration().SetDfdDefaultReceiveLight(120);
    scanner->Calibration().m_gainMax.m_value = 200;
    scanner->WriteBackCalibrationSettings();
    EXPECT_FALSE(SettingsStore::ReadInt("Scanner", "DFD Default Receive Light").has_value());
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "Gain Max"), 200);
}

TEST_F(CalibrationSettingsTest, StoredValuesSeedTheScanSettings)
{
    SettingsStore::WriteInt("Scanner", "XResolution", 200);
    SettingsStore::WriteInt("Scanner", "Window Width Default", 1701);
    SettingsStore::WriteInt("Scanner", "Scanning Side", 0);
    SettingsStore::WriteInt("Scanner", "Compo Default Value", 5);
    scanner->LoadCalibrationSettings();
    // Nonzero beforehand, so the zeros expected below prove that seeding resets these fields.
    scanner->Settings().m_dropOutFront = 2;
    scanner->Settings().m_redEmphasisBack = 1;
    scanner->InitialScanSettings();
    const CSetting& s = scanner->Settings();
    EXPECT_EQ(s.m_xResolution, 200);
    EXPECT_EQ(s.m_yResolution, 600);
    EXPECT_EQ(s.m_width, 1701);
    // The width of 1701 rounded up to an even number.
    EXPECT_EQ(s.m_bytesPerLine, 1702);
    EXPECT_EQ(s.m_duplex, 0);
    EXPECT_EQ(s.m_imageComposition, 5);
    EXPECT_EQ(s.m_bitsPerSample, 12);
    EXPECT_EQ(s.m_samplesPerPixel, 1);
    EXPECT_EQ(s.m_dropOutFront, 0);
    EXPECT_EQ(s.m_redEmphasisBack, 0);
    // unchanged values are still not written back
    scanner->SaveCalibrationSettings();
    EXPECT_EQ(SettingsStore::ReadInt("Scanner", "XResolution"), 200);
    EXPECT_FALSE(SettingsStore::ReadInt("Scanner", "YResolution").has_value());
}

} // namespace

// The sensor adjustment sequences of the scanner object: one mode, and the five modes of
// the full adjustment recorded into the adjustment data file.
#include "Calibration/Scanner.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Base/Paths.h"
#include "Calibration/AdjustmentFile.h"
#include "Calibration/AdjustmentFileWriter.h"
#include "Calibration/CaptureLayout.h"
#include "Calibration/Pack12.h"
#include "DeviceLink/CmdError.h"

#include <ctime>

// Runs the three stages on whatever scan settings are already in m_setting; the result stays in
// the object, and no file or flash write is made here. The order matters, since each stage works
// on the scanner as the one ahead of it left it. The observer may be null, so each use of it is
// guarded, and a safe point follows the first two stages but not the last.
void CScanner::SensorAdjustment()
{
    SensorAdjustmentObserver* observer = m_calibrationState.m_observer;
    PostStatus("Sensor Adjustment Start...");
    ResetScanModePage();
    PostStatus("LED Adjustment...");
    LedAdjustment();
    if (observer) {
        observer->LedAdjustmentDone();
        observer->SafePoint();
    }
    PostStatus("Anapro Adjustment...");
    AnaproAdjustment();
    if (observer) {
        observer->AnaproAdjustmentDone();
        observer->SafePoint();
    }
    PostStatus("Bit Adjustment...");
    BitAdjustment();
}

// Only fills in the settings object, with no command sent from here. The arguments are narrowed to
// 16 bits without a range check, so callers must pass values from 0 to 65535.
void CScanner::SetCalibrationMode(int samplesPerPixel, int bitsPerSample, int resolution)
{
    CSetting& s = m_setting;
    s.m_samplesPerPixel = uint16_t(samplesPerPixel);
    s.m_SensorPath = 16;
    s.m_bitsPerSample = uint16_t(bitsPerSample);
    // One sample per pixel gives composition 2 and any other count gives 5, so a mode with 3
    // samples gets 5.
    s.m_imageComposition = samplesPerPixel == 1 ? 2 : 5;
    s.m_xResolution = uint16_t(resolution);
    s.m_yResolution = uint16_t(resolution);
}

// Builds one record from the adjustment values and saved lines held at the moment of the call. It
// must therefore run after the mode's own stages and before those of the next mode replace them.
// The three mode arguments become the record's key and are not compared with m_setting, so the
// caller has to pass the mode that was really measured.
void CScanner::AppendModeRecord(AdjustmentFileWriter& writer, int samplesPerPixel, int bitsPerSample,
                                int resolution)
{
    writer.SetKey(samplesPerPixel, bitsPerSample, resolution);
    const ByteBuffer values = EncodeAnaproDataBlock(m_adjustment);
    writer.SetValues(values.Bytes());
    // The dump goes to the log alone; the record is the same with or without it. Gain and offset
    // share a label, and for each label the first line printed is the gain and the second the
    // offset.
    if (DumpFlag()) {
        const AdjustmentData& a = m_adjustment;
        auto leds = [](const LedBlock& side) {
            LogPrintf("Red:%d\r\n", side.Red);
            LogPrintf("Green:%d\r\n", side.Green);
            LogPrintf("Blue:%d\r\n", side.Blue);
            LogPrintf("OppositeRed:%d\r\n", side.OppositeRed);
            LogPrintf("OppositeGreen:%d\r\n", side.OppositeGreen);
            LogPrintf("OppositeBlue:%d\r\n", side.OppositeBlue);
        };
        LogPrintf("/**************anapro data***************/\r\n");
        LogPrintf("FrontAndFBRed:%d\r\n", a.m_currentGain.Channel(1));
        LogPrintf("FBGreenGrayOdd:%d\r\n", a.m_currentGain.Channel(3));
        LogPrintf("FrontAndFBRed:%d\r\n", a.m_currentOffset.Channel(1));
        LogPrintf("FBGreenGrayOdd:%d\r\n", a.m_currentOffset.Channel(3));
        leds(a.m_currentLeds.Front);
        LogPrintf("BackAndFBBlueGrayEven:%d\r\n", a.m_currentGain.Channel(2));
        LogPrintf("BackAndFBBlueGrayEven:%d\r\n", a.m_currentOffset.Channel(2));
        leds(a.m_currentLeds.Back);
        LogPrintf("/*****************************************/\r\n");
    }
    // The saved lines hold both sides together, and the sample count decides how they are split,
    // so it must be the count they were captured with.
    const auto [blackFront, blackBack] =
        CaptureLayout::Sides(m_calibrationState.m_savedBlackLine, samplesPerPixel);
    const auto [whiteFront, whiteBack] =
        CaptureLayout::Sides(m_calibrationState.m_savedWhiteLine, samplesPerPixel);
    // Index 0 is the front and 1 the back. Key, values and all four packed lines are set before
    // Append, which closes the record.
    writer.SetBlack(0, Pack12::Pack(blackFront));
    writer.SetWhite(0, Pack12::Pack(whiteFront));
    writer.SetBlack(1, Pack12::Pack(blackBack));
    writer.SetWhite(1, Pack12::Pack(whiteBack));
    writer.Append();
}

// Collects all modes in the file first and touches the stored table last. An exception from any
// stage leaves the function before the write-back, so a partly finished run does not send its file
// to the scanner. The settings of the last mode are not put back here.
void CScanner::FullSensorAdjustment()
{
    SensorAdjustmentObserver* observer = m_calibrationState.m_observer;
    // Holds its own copy of the observer pointer and does nothing when there is none, so the steps
    // below can call it freely.
    auto safePoint = [observer] {
        if (observer)
            observer->SafePoint();
    };
    PostStatus("Sensor Adjustment Start...");
    ResetScanModePage();

    const std::string path = Paths::TempDirectory() + "TovikData.dat";
    AdjustmentFileWriter writer;
    // A file that cannot be written would leave an older one in its place, which must
    // never reach the flash: the adjustment stops before it starts.
    if (writer.Create(path, uint32_t(std::time(nullptr))) < 0) {
        LogPrintf("FullSensorAdjustment: %s: %s\n", path.c_str(), writer.ErrorText().c_str());
        throw CCmdError(Translate("The adjustment data file cannot be written:") + " " + path + ": " +
                        writer.ErrorText());
    }
    for (const AdjustmentTable::Mode& mode : AdjustmentTable::kModes) {
        safePoint();
        // The mode has to be set ahead of the stages, because they measure with the settings in
        // force. The order of kModes is also the order of the records in the file.
        SetCalibrationMode(mode.samplesPerPixel, mode.bitsPerSample, mode.resolution);
        if (observer)
            observer->ModeStarted(mode.samplesPerPixel, mode.bitsPerSample, mode.resolution);
        PostStatus("LED Adjustment...");
        LedAdjustment();
        if (observer)
            observer->LedAdjustmentDone();
        safePoint();
        PostStatus("Anapro Adjustment...");
        AnaproAdjustment();
        if (observer)
            observer->AnaproAdjustmentDone();
        safePoint();
        PostStatus("Bit Adjustment...");
        BitAdjustment();
        PostStatus("Write...");
        AppendModeRecord(writer, mode.samplesPerPixel, mode.bitsPerSample, mode.resolution);
        if (observer)
            observer->ModeRecorded(mode.samplesPerPixel, mode.bitsPerSample, mode.resolution);
    }
    // Nothing inside the loop checks the writer, so a record that could not be written comes to
    // light here. The check follows Close so that an error met while closing counts too, and it
    // must stay ahead of the flash step.
    writer.Close();
    if (writer.Failed()) {
        LogPrintf("FullSensorAdjustment: %s: %s\n", path.c_str(), writer.ErrorText().c_str());
        throw CCmdError(Translate("The adjustment data file cannot be written:") + " " + path + ": " +
                        writer.ErrorText());
    }
    PostStatus("Sensor Adjustment success");
    // The last safe point this function offers before the flash is written.
    safePoint();
    if (observer)
        observer->WriteBackStarted(writer.Written().size());
    // The writer is a local that outlives this call, so the pointer to its bytes stays valid
    // throughout.
    WriteAdjustDataToScanner(path, &writer.Written());
}

#include "Scanner/CalibrationSettings.h"

#include "Scanner/Setting.h"

void CalibrationSettings::Load()
{
    m_section = kSection;
    const std::string& s = m_section;
    ReadProfileString(m_logFile, s, "Log File", "");
    ReadProfileInt(m_offsetTarget, s, "OffsetTarget", 70);
    ReadProfileInt(m_gainTarget1, s, "GainTarget1", 3904);
    ReadProfileInt(m_gainTarget2, s, "GainTarget2", 3904);
    ReadProfileInt(m_sp1Target2, s, "SP1Target2", 3072);
    ReadProfileString(m_checkerLogFile, s, "Checker Log File", "");
    ReadProfileInt(m_sensorCheckLevelA, s, "SensorCheckLevelA", 2000);
    ReadProfileInt(m_sensorCheckLevelB, s, "SensorCheckLevelB", 600);
    ReadProfileInt(m_sp1Max, s, "SP1 Max", 852);
    ReadProfileInt(m_sp1Min, s, "SP1 Min", 113);
    ReadProfileInt(m_gainMax, s, "Gain Max", 255);
    ReadProfileInt(m_gainMin, s, "Gain Min", 0);
    ReadProfileInt(m_offsetMax, s, "Offset Max", 255);
    ReadProfileInt(m_offsetMin, s, "Offset Min", 10);
    ReadProfileInt(m_sp1Default, s, "SP1 Default", 434);
    ReadProfileInt(m_gainDefault, s, "Gain Default", 15);
    ReadProfileInt(m_offsetDefault, s, "Offset Default", 3);
    ReadProfileInt(m_ledDefault, s, "LED Default", 1023);
    ReadProfileInt(m_resistMax, s, "Resist Max", 200);
    ReadProfileInt(m_resistDetectHeight, s, "Resist Detect Height", 10);
    ReadProfileInt(m_xResolution, s, "XResolution", 600);
    ReadProfileInt(m_yResolution, s, "YResolution", 600);
    ReadProfileInt(m_windowWidthDefault, s, "Window Width Default", 5104);
    ReadProfileInt(m_windowLengthDefault, s, "Window Length Default", 1000);
    ReadProfileInt(m_scanningSide, s, "Scanning Side", 1);
    ReadProfileInt(m_sppDefaultValue, s, "Spp Default Value", 1);
    ReadProfileInt(m_compoDefaultValue, s, "Compo Default Value", 2);
    ReadProfileInt(m_rgbDefaultValue, s, "RGB Defalut Value", 16);
    ReadProfileInt(m_dfdDefaultTarget, s, "DFD Default Target", 96);
    ReadProfileInt(m_dfdDefaultThickness, s, "DFD Default Thickness", 100);
    ReadProfileInt(m_dfdDefaultPaper, s, "DFD Default Paper", 150);
    ReadProfileInt(m_dfdDefaultReceiveLight, s, "DFD Default Receive Light", 107);
    ReadProfileInt(m_dfdDefaultTargetLightRange, s, "DFD Default Target Light Range", 2);
}

void CalibrationSettings::CopyFromScanSettings(const CSetting& setting)
{
    // A record without an X resolution was never seeded: the scanner was connected in its
    // boot program (download mode), which leaves the record zeroed. Copying it would
    // overwrite the stored resolutions, window and sensor path with zeros at exit, and the
    // next start would seed its scans from them; the start-up values are kept instead.
    if (setting.m_xResolution == 0)
        return;
    m_xResolution.m_value = setting.m_xResolution;
    m_yResolution.m_value = setting.m_yResolution;
    m_windowWidthDefault.m_value = setting.m_width;
    m_windowLengthDefault.m_value = setting.m_length;
    m_scanningSide.m_value = setting.m_duplex;
    m_compoDefaultValue.m_value = setting.m_imageComposition;
    m_rgbDefaultValue.m_value = setting.m_SensorPath;
}

void CalibrationSettings::WriteBack() const
{
    WriteBackString(m_logFile);
    WriteBackString(m_checkerLogFile);
    for (const ProfileInt* value : {&m_offsetTarget,
                                    &m_gainTarget1,
                                    &m_gainTarget2,
                                    &m_sp1Target2,
                                    &m_sensorCheckLevelA,
                                    &m_sensorCheckLevelB,
                                    &m_sp1Max,
                                    &m_sp1Min,
                                    &m_gainMax,
                                    &m_gainMin,
                                    &m_offsetMax,
                                    &m_offsetMin,
                                    &m_sp1Default,
                                    &m_gainDefault,
                                    &m_offsetDefault,
                                    &m_ledDefault,
                                    &m_resistMax,
                                    &m_resistDetectHeight,
                                    &m_xResolution,
                                    &m_yResolution,
                                    &m_windowWidthDefault,
                                    &m_windowLengthDefault,
                                    &m_scanningSide,
                                    &m_sppDefaultValue,
                                    &m_compoDefaultValue,
                                    &m_rgbDefaultValue})
        WriteBackInt(*value);
}

void CalibrationSettings::SeedScanSettings(CSetting& setting) const
{
    setting.m_xResolution = uint16_t(m_xResolution.m_value);
    setting.m_yResolution = uint16_t(m_yResolution.m_value);
    setting.m_width = m_windowWidthDefault.m_value;
    setting.m_length = m_windowLengthDefault.m_value;
    setting.m_duplex = m_scanningSide.m_value;
    setting.m_imageComposition = m_compoDefaultValue.m_value;
    setting.m_SensorPath = uint8_t(m_rgbDefaultValue.m_value);
    setting.m_bitsPerSample = 12;
    setting.m_samplesPerPixel = 1;
    setting.m_bytesPerLine = (setting.m_width + 1) & ~1;
    setting.m_windowFlag = 0;
    setting.m_fullLength = 0;
    // The image-processing page carries 3 in its byte 7 unless a caller says otherwise.
    setting.m_page36Byte7 = 3;
    setting.m_dropOutFront = setting.m_dropOutBack = 0;
    setting.m_redEmphasisFront = setting.m_redEmphasisBack = 0;
}

#pragma once

#include "Base/Profile.h"

#include <string>

class CSetting;

// The calibration settings read into the scanner object at start-up from the profile
// section "Scanner" and written back (only the changed ones) at program end.
class CalibrationSettings {
public:
    static constexpr const char* kSection = "Scanner";

    // Reads every start-up setting, in table order, with its default.
    void Load();
    // The scan settings into their start-up values; a record that was never seeded
    // (X resolution 0) leaves them as they are.
    void CopyFromScanSettings(const CSetting& setting);
    // Writes back the changed values that are kept: the two strings, the targets and
    // levels, then "SP1 Max" to "RGB Defalut Value".
    void WriteBack() const;
    // Seeds the scan settings from the start-up values.
    void SeedScanSettings(CSetting& setting) const;

    const std::string& Section() const { return m_section; }

    int32_t GainMax() const { return m_gainMax.m_value; }
    int32_t OffsetMax() const { return m_offsetMax.m_value; }
    int32_t GainDefault() const { return m_gainDefault.m_value; }
    int32_t OffsetDefault() const { return m_offsetDefault.m_value; }
    int32_t LedDefault() const { return m_ledDefault.m_value; }
    int32_t ResistMax() const { return m_resistMax.m_value; }
    int32_t ResistDetectHeight() const { return m_resistDetectHeight.m_value; }
    int32_t DfdDefaultTarget() const { return m_dfdDefaultTarget.m_value; }
    int32_t DfdDefaultThickness() const { return m_dfdDefaultThickness.m_value; }
    int32_t DfdDefaultPaper() const { return m_dfdDefaultPaper.m_value; }
    int32_t DfdDefaultReceiveLight() const { return m_dfdDefaultReceiveLight.m_value; }
    void SetDfdDefaultReceiveLight(int32_t v) { m_dfdDefaultReceiveLight.m_value = v; }
    int32_t DfdDefaultTargetLightRange() const { return m_dfdDefaultTargetLightRange.m_value; }

    std::string m_section = kSection;

    ProfileString m_logFile;
    ProfileInt m_offsetTarget;
    ProfileInt m_gainTarget1;
    ProfileInt m_gainTarget2;
    ProfileInt m_sp1Target2;
    ProfileString m_checkerLogFile;
    ProfileInt m_sensorCheckLevelA;
    ProfileInt m_sensorCheckLevelB;
    ProfileInt m_sp1Max;
    ProfileInt m_sp1Min;
    ProfileInt m_gainMax;
    ProfileInt m_gainMin;
    ProfileInt m_offsetMax;
    ProfileInt m_offsetMin;
    ProfileInt m_sp1Default;
    ProfileInt m_gainDefault;
    ProfileInt m_offsetDefault;
    ProfileInt m_ledDefault;
    ProfileInt m_resistMax;
    ProfileInt m_resistDetectHeight;
    ProfileInt m_xResolution;
    ProfileInt m_yResolution;
    ProfileInt m_windowWidthDefault;
    ProfileInt m_windowLengthDefault;
    ProfileInt m_scanningSide;
    ProfileInt m_sppDefaultValue;
    ProfileInt m_compoDefaultValue;
    ProfileInt m_rgbDefaultValue;
    ProfileInt m_dfdDefaultTarget;
    ProfileInt m_dfdDefaultThickness;
    ProfileInt m_dfdDefaultPaper;
    ProfileInt m_dfdDefaultReceiveLight;
    ProfileInt m_dfdDefaultTargetLightRange;

    // Set at start-up from the log switch; the adjustments write their dumps when set.
    bool m_dumpFlag = false;
};

#pragma once

#include "Calibration/LevelLine.h"
#include "Calibration/PaperAdjustmentRecord.h"
#include "Scanner/Setting.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The outcome of one level test of a bit adjustment or connect check.
struct CalibrationCheck {
    std::string name; // "connect", "black front", "white green back", ...
    bool passed = false;
    uint32_t min = 0; // of the positions tested
    uint32_t max = 0;
};

// Follows a sensor adjustment from outside the scanner object: where it may stop and
// when a mode has been recorded. The default does nothing.
class SensorAdjustmentObserver {
public:
    virtual ~SensorAdjustmentObserver() = default;
    // Between stages, where stopping harms nothing (no flash written yet). May throw to
    // end the adjustment there.
    virtual void SafePoint() {}
    virtual void ModeStarted(int /*samplesPerPixel*/, int /*bitsPerSample*/, int /*resolution*/) {}
    // A stage of the mode is done: the adjusted LEDs (or gains and offsets) are its result.
    virtual void LedAdjustmentDone() {}
    virtual void AnaproAdjustmentDone() {}
    // The bit adjustment captured its black (then its white) reference line: the saved
    // line is this mode's, also when a check on it fails next.
    virtual void ReferenceLineCaptured(bool /*white*/) {}
    // The offset search (black, white false) or the gain search (white) gave up: the last
    // line it captured, and the level it needed (the smallest black floor it takes, or the
    // analog target of the brightest pixel).
    virtual void SearchFailed(bool /*white*/, const LevelLine& /*line*/, uint32_t /*needed*/) {}
    // The mode's adjustment is done and its record appended to the adjustment data file.
    virtual void ModeRecorded(int /*samplesPerPixel*/, int /*bitsPerSample*/, int /*resolution*/) {}
    // The file is complete; storing it in flash begins. One safe point follows, once the
    // scanner is connected in its boot program and before anything is written.
    virtual void WriteBackStarted(size_t /*bytes*/) {}
};

// What the calibration keeps in the scanner object for the whole connection.
struct CalibrationState {
    // Black floor per front-end channel (1..3 at index 0..2).
    std::array<int32_t, 3> m_blackFloor{};
    LevelLine m_blackLine;
    LevelLine m_savedBlackLine; // copies of the black and the white capture of the last
    LevelLine m_savedWhiteLine; // bit adjustment, before any subtraction
    // The white capture, then white - black, then the shading coefficients.
    LevelLine m_shading;
    // white - black by component or pixel part, up to three lines.
    std::vector<LevelLine> m_netWhiteParts;
    // The image mode the gain search prepared for (0 colour, 7 gray).
    int32_t m_imageMode = 0;
    // The level tests of the last bit adjustment or connect check, in test order.
    std::vector<CalibrationCheck> m_checks;
    // The image files the last raw capture could not write, by the paths it was given.
    std::vector<std::string> m_unwrittenFiles;

    SensorAdjustmentObserver* m_observer = nullptr;
    // The last registration adjustment.
    RegistrationRecord m_registration;
};

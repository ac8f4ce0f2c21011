#pragma once

#include "Calibration/LevelLine.h"
#include "Calibration/PaperAdjustmentRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Capture kinds of the calibration: the window identifiers that SCAN starts.
enum CaptureKindValue : int32_t {
    kCaptureImage = 0,   // a normal image through windows 0 and 1
    kCaptureLed = 253,   // lit, for the LED and gain measurements
    kCaptureWhite = 254, // lit, the white (shading) reference
    kCaptureBlack = 255, // light off
};

// The outcome of one level test of a bit adjustment or connect check.
struct CalibrationCheck {
    std::string name;   // "connect", "black front", "white green back", ...
    bool passed = false;
    uint32_t min = 0;   // of the positions tested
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
    // The mode's adjustment is done and its record appended to the adjustment data file.
    virtual void ModeRecorded(int /*samplesPerPixel*/, int /*bitsPerSample*/, int /*resolution*/) {}
    // The file is complete; storing it in flash begins (no safe point after this).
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
    // Waits of the write-back (after the boot command, before the read-back); sleeps
    // unless replaced.
    std::function<void(int32_t ms)> m_wait;
    // How long the write-back waits for the scanner to come back after the boot command.
    int32_t m_reconnectBoundMs = 30000;
    // Asked between the attempts of that wait: true ends it (the user stopped the work).
    // None: the wait runs to its bound.
    std::function<bool()> m_stopWaiting;
    // The last registration adjustment.
    RegistrationRecord m_registration;
};

// Sets the stop question of the reconnect wait for a scope; the one before comes back
// when the scope ends.
class ScopedStopWaiting {
public:
    ScopedStopWaiting(CalibrationState& state, std::function<bool()> stop)
        : m_state(state), m_before(std::move(state.m_stopWaiting))
    {
        m_state.m_stopWaiting = std::move(stop);
    }
    ~ScopedStopWaiting() { m_state.m_stopWaiting = std::move(m_before); }
    ScopedStopWaiting(const ScopedStopWaiting&) = delete;
    ScopedStopWaiting& operator=(const ScopedStopWaiting&) = delete;

private:
    CalibrationState& m_state;
    std::function<bool()> m_before;
};

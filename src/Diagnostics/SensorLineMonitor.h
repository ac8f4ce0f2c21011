#pragma once

// The sensor line monitor's engine: a worker that captures one sensor line after another
// with the service capture, one line ahead of whoever shows them. The shown side takes
// a line (Take), which lets the worker capture the next, so at most one line waits.
//
// The scanner object is shared: every use of it while the worker runs goes through the
// critical section (WithScanner), which also keeps a capture from overlapping another.
// The current gains, offsets and LED values that the user moves are kept as pending
// values and stored into the scanner object inside the critical section, before the
// next capture sends them; so moving a slider never waits for a capture.

#include "Base/PollThread.h"
#include "Calibration/LevelLine.h"
#include "Diagnostics/MonitorValues.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class CScanner;
struct CalibrationState;

class SensorLineMonitor {
public:
    struct Choice {
        uint16_t resolution = 200;
        uint16_t samplesPerPixel = 1; // 1 gray, 3 colour
        int32_t captureKind = 253;    // 253 lit, 255 with the light off
        bool operator==(const Choice&) const = default;
    };
    struct Line {
        LevelLine samples;
        uint16_t samplesPerPixel = 1;
        bool captured = true;          // false: the capture failed, the samples are 0
        bool shadingAvailable = false; // for the scan settings of this line
    };

    explicit SensorLineMonitor(CScanner& scanner);
    ~SensorLineMonitor();
    SensorLineMonitor(const SensorLineMonitor&) = delete;
    SensorLineMonitor& operator=(const SensorLineMonitor&) = delete;

    // What the next capture uses; the worker applies it to the scan settings first.
    void Choose(const Choice& choice);
    Choice Chosen() const;

    // Starts the worker; false when it cannot be started or runs already.
    bool Start();
    // Sets the stop flag, wakes the worker and waits for it (it ends after the capture
    // it is in); then stores the pending values into the scanner object. Also when the
    // worker does not run.
    void Stop();
    bool Running() const { return m_thread.Running(); }

    // The line captured since the last Take, if any; the next capture starts.
    std::optional<Line> Take();
    // Lines captured so far, and how often the worker applied a new choice.
    uint64_t Captures() const { return m_captures; }
    uint64_t Applications() const { return m_applications; }

    // A current value as the next capture sends it.
    void StoreValue(MonitorValue value, uint32_t v);
    uint16_t Value(MonitorValue value) const;

    // Runs fn with the scanner object inside the critical section, pending values stored
    // first. fn may throw; the section is left either way.
    template <class F> auto WithScanner(F&& fn)
    {
        std::lock_guard<std::mutex> section(m_section);
        StorePending();
        return fn(m_scanner);
    }

    // Whether the scanner object holds shading data for the scan settings in force: black
    // levels and coefficients of width x samples per pixel x sides positions.
    static bool ShadingAvailable(const CScanner& scanner);
    // The line corrected by the shading data: (sample - black) x coefficient / 256, a
    // negative difference taken as 0 and 4095 when the product passes 0xFFEFF.
    static LevelLine CorrectShading(const LevelLine& line, const CalibrationState& shading);

    // One line per side (gray) or per side and colour (R, G, B) of a captured feeder
    // line, and the statistics text of each side.
    struct SideStats {
        uint32_t max = 0, min = 0, avg = 0;
    };
    static SideStats StatsOf(const LevelLine& part);
    // "F : Max = %3d, Min = %3d, Avg = %3d" for gray; the R, G and B lines for colour.
    static std::pair<std::string, std::string> StatsTexts(const LevelLine& line, int samplesPerPixel);

private:
    void CaptureOne();   // the worker's poll
    void StorePending(); // inside the critical section

    CScanner& m_scanner;
    std::mutex m_section; // the critical section around each use of the scanner

    mutable std::mutex m_state; // choice, pending values, line buffer
    Choice m_choice;
    std::array<std::optional<uint16_t>, kMonitorValueCount> m_pending;
    Line m_buffer;
    std::atomic<int> m_waiting{0}; // captured lines not yet taken
    std::atomic<uint64_t> m_captures{0};
    std::atomic<uint64_t> m_applications{0};
    // The worker's own: whether the scan settings are known, and their shading data.
    bool m_known = false;
    bool m_shading = false;
    PollThread m_thread; // one line ahead of Take; last: it ends before the rest goes
};

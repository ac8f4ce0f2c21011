#pragma once

// What a virtual scanner is made with: the model and its revisions, the state file and the
// trace, the faults of the run, the feeder and the simulated operator.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VirtualScannerOptions {
    std::string model = "KV-70";       // "KV-70" or "KV-30"
    std::string revision = "1.05";     // main firmware revision, 4 characters
    std::string bootRevision = "B105"; // boot program revision, begins with "B"
    bool startInBootProgram = false;
    int reconnectDelayMs = 1500; // time off the bus after boot and reset
    std::string stateFile;       // empty: nothing persists across runs
    std::string traceFile;       // empty: no trace
    // Who runs the device: when program is set, the trace gets a header line with the
    // time, program, version and arguments before the first command block of the run.
    struct TraceRun {
        std::string program;
        std::string version;
        std::vector<std::string> arguments;
    } traceRun;
    // "KIND" or "KIND=VALUE", e.g. "motor-error=0E30"
    std::vector<std::string> faults;
    uint32_t seed = 1;
    int feederSheets = 10; // sheets in the feeder at start (0 with "empty-feeder")
    // What the sheets in the feeder show: a kind of PageGenerator.h ("chart", "white").
    std::string sheet = "chart";
    // A simulated operator who empties the feeder, loads sheets and passes the test film
    // when the tool waits for it (SimulatedOperator.h). The programs switch it on.
    bool simulatedOperator = false;
    // A failed write of the state file is said on standard error (the device server's
    // only report). A host that reads StateError() and reports it itself turns this off;
    // the write when the device goes still says a new error.
    bool reportStateErrors = true;
    // Milliseconds of a monotonic clock: the device's time (the paper path, the AD
    // converter, the time off the bus after boot and reset); empty: the steady clock. A
    // host on a virtual clock gives its own, so that the device's delays pass with its
    // waits; tests step their own.
    std::function<int64_t()> clockMs;
};

// The device's time when the options give no clock: the steady clock, in milliseconds.
inline int64_t SteadyClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

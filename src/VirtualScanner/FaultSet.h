#pragma once

// The faults injected into one run of the virtual scanner, parsed from texts of the
// form "KIND" or "KIND=VALUE".

#include "VirtualScanner/DoubleFeedSensor.h"
#include "VirtualScanner/Optics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FaultSet {
    std::optional<uint32_t> motorError;     // motor-error=CODE (hex): diagnostic code
    std::optional<uint32_t> flashBadCell;   // flash-bad-cell=ADDR (hex)
    std::optional<int> slowReconnectMs;     // slow-reconnect=MS
    bool noReconnect = false;               // no-reconnect
    bool noReconnectAfterReset = false;     // no-reconnect=reset: only a reset leaves it off the bus
    bool paperJam = false;                  // paper-jam
    bool coverOpen = false;                 // cover-open
    bool doorOpen = false;                  // door-open
    bool imprinterNoHead = false;           // imprinter=no-head
    bool imprinterSupplyOff = false;        // imprinter=16v-off
    bool imprinterUnplugged = false;        // imprinter=unplugged
    bool emptyFeeder = false;               // empty-feeder
    std::vector<uint32_t> deadPixels;       // dead-pixel=X (sensor pixel at 600 dpi)
    OpticsFaults optics;                    // weak-led, saturated-sensor, low-black-floor
    DoubleFeedFaults dfd;                   // cover-open-on-dfd
    std::optional<uint64_t> leaveBusAfter;  // leave-bus-after=N: off the bus after the N-th command
    std::optional<uint64_t> flashLostWrite; // flash-lost-write=N: the N-th flash write is not stored

    // Adds one fault; false with a message when the kind is unknown or its value is
    // missing, superfluous or malformed.
    bool Add(const std::string& fault, std::string& error);
    // All of them; throws std::runtime_error naming the first bad one.
    static FaultSet Parse(const std::vector<std::string>& faultTexts);
};

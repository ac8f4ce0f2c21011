/*
 * Turns fault texts such as "dead-pixel=17" into the fields that the subsystems read. Parse feeds
 * the texts one by one to Add, which splits kind from value, checks the value and sets the
 * matching field. Optics and double-feed kinds are passed on to their own parsers. Errors travel
 * as a message through Add and become an exception in Parse.
 */
#include "VirtualScanner/FaultSet.h"

#include "VirtualScanner/FlashMemory.h"

#include <stdexcept>

namespace {

// Reads the whole text as an unsigned number in base 10 or 16. Signs, spaces and trailing
// characters make it fail, and value is written only on success.
bool ParseNumber(const std::string& text, int base, uint64_t limit, uint64_t& value)
{
    // Ten characters are at most 40 bits in hexadecimal, so v cannot overflow before it is
    // compared with the limit.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return false;
        }
        v = v * uint64_t(base) + uint64_t(digit);
    }
    if (v > limit) {
        return false;
    }
    value = v;
    return true;
}

// Accepts an optional "0x" in front of a hexadecimal value.
std::string StripHexPrefix(const std::string& text)
{
    // A bare "0x" is left as it is and then fails at the x, as there is no digit behind it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return text.substr(2);
    }
    return text;
}

} // namespace

bool FaultSet::Add(const std::string& fault, std::string& error)
{
    // Splits at the first '='. Without one, eq is npos and substr takes the whole text as the
    // kind.
    const size_t eq = fault.find('=');
    const std::string kind = fault.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? fault.substr(eq + 1) : std::string();

    // Treats "kind" and "kind=" alike: both lack a value.
    auto needsValue = [&](const char* what) {
        if (!hasValue || value.empty()) {
            error = "fault \"" + kind + "\" needs a value: " + kind + "=" + what;
            return false;
        }
        return true;
    };
    // Looks at the '=' and not at the value, so "paper-jam=" is refused too.
    auto takesNoValue = [&]() {
        if (hasValue) {
            error = "fault \"" + kind + "\" takes no value";
            return false;
        }
        return true;
    };

    uint64_t v = 0;
    if (kind == "motor-error") {
        if (!needsValue("CODE")) {
            return false;
        }
        if (!ParseNumber(StripHexPrefix(value), 16, 0xFFFFFFFFu, v)) {
            error = "motor-error: \"" + value + "\" is not a hexadecimal code of at most 8 digits";
            return false;
        }
        motorError = uint32_t(v);
    } else if (kind == "flash-bad-cell") {
        if (!needsValue("ADDR")) {
            return false;
        }
        // The region is looked up only after the number has parsed; a negative region means the
        // address is outside the flash.
        if (!ParseNumber(StripHexPrefix(value), 16, 0xFFFFFFFFu, v) ||
            FlashMemory::RegionOf(uint32_t(v)) < 0) {
            error = "flash-bad-cell: \"" + value + "\" is not a hexadecimal address inside the flash";
            return false;
        }
        flashBadCell = uint32_t(v);
    } else if (kind == "slow-reconnect") {
        if (!needsValue("MS")) {
            return false;
        }
        if (!ParseNumber(value, 10, 600000, v)) {
            error = "slow-reconnect: \"" + value + "\" is not a delay of 0 to 600000 ms";
            return false;
        }
        slowReconnectMs = int(v);
    } else if (kind == "dead-pixel") {
        if (!needsValue("X")) {
            return false;
        }
        // Pixels count from 0, so the last one is 5103, one less than the width of 5104 in
        // DeviceGeometry. The number is repeated here and must change with it.
        if (!ParseNumber(value, 10, 5103, v)) {
            error = "dead-pixel: \"" + value + "\" is not a sensor pixel of 0 to 5103";
            return false;
        }
        // Repeated dead-pixel faults add up, whereas a second motor-error replaces the first.
        deadPixels.push_back(uint32_t(v));
    } else if (kind == "imprinter") {
        if (!needsValue("no-head|16v-off|unplugged")) {
            return false;
        }
        // Each value sets its own flag, so several imprinter faults can be given together.
        if (value == "no-head") {
            imprinterNoHead = true;
        } else if (value == "16v-off") {
            imprinterSupplyOff = true;
        } else if (value == "unplugged") {
            imprinterUnplugged = true;
        } else {
            error = "imprinter: \"" + value + "\" is none of no-head, 16v-off, unplugged";
            return false;
        }
    } else if (kind == "leave-bus-after" || kind == "flash-lost-write") {
        if (!needsValue("N")) {
            return false;
        }
        // Zero is refused because commands count from 1 and CountedFaults uses 0 for never.
        if (!ParseNumber(value, 10, 0xFFFFFFFFu, v) || v == 0) {
            error = kind + ": \"" + value + "\" is not a count of 1 to 4294967295 commands";
            return false;
        }
        (kind == "leave-bus-after" ? leaveBusAfter : flashLostWrite) = v;
    } else if (kind == "no-reconnect" && hasValue) {
        // This branch must stay ahead of the plain no-reconnect below, which would refuse "=reset"
        // as a superfluous value. An empty value, "no-reconnect=", also ends here and is refused.
        if (value != "reset") {
            error = "no-reconnect: \"" + value +
                    "\" is not \"reset\" (or give no value: never after boot or reset)";
            return false;
        }
        noReconnectAfterReset = true;
    } else if (kind == "no-reconnect" || kind == "paper-jam" || kind == "cover-open" || kind == "door-open" ||
               kind == "empty-feeder") {
        if (!takesNoValue()) {
            return false;
        }
        if (kind == "no-reconnect") {
            noReconnect = true;
        } else if (kind == "paper-jam") {
            paperJam = true;
        } else if (kind == "cover-open") {
            coverOpen = true;
        } else if (kind == "door-open") {
            doorOpen = true;
        } else {
            emptyFeeder = true;
        }
    } else if (OpticsFaults::IsKind(kind)) {
        // The optics parser checks the value and words the error itself, so its result is returned
        // unchanged.
        return optics.Add(kind, value, hasValue, error);
    } else if (DoubleFeedFaults::IsKind(kind)) {
        return dfd.Add(kind, value, hasValue, error);
    } else {
        // The list is written by hand: a kind added above has to be added here as well. The optics
        // and double-feed kinds come from their Usage texts.
        error = "unknown fault \"" + kind +
                "\" (known: motor-error=CODE, flash-bad-cell=ADDR, slow-reconnect=MS, no-reconnect[=reset], "
                "paper-jam, "
                "cover-open, door-open, empty-feeder, dead-pixel=X, imprinter=no-head|16v-off|unplugged, "
                "leave-bus-after=N, flash-lost-write=N, " +
                OpticsFaults::Usage() + ", " + DoubleFeedFaults::Usage() + ")";
        return false;
    }
    return true;
}

// Stops at the first bad text. The set is built in a local, so a caller never receives a
// half-filled one.
FaultSet FaultSet::Parse(const std::vector<std::string>& faultTexts)
{
    FaultSet faults;
    for (const std::string& fault : faultTexts) {
        std::string error;
        if (!faults.Add(fault, error)) {
            throw std::runtime_error("virtual scanner: " + error);
        }
    }
    return faults;
}

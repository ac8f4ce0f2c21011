#pragma once

// One command block as the firmware's command handlers see it: the block, the host's data
// phase, and the outcome they fill in. A handler checks the data phase against its
// command's own (Expect, ExpectIn, ExpectOut), raises a check condition for what it
// refuses (CheckCondition.h), sends its data in, and says how soon the state file must
// take in what it changed.

#include "VirtualScanner/CheckCondition.h"
#include "VirtualScanner/ScsiResult.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Fixed-format sense data (18 bytes) of a sense key, ASC and ASCQ.
std::array<uint8_t, 18> SenseData(uint8_t key, uint8_t asc, uint8_t ascq);

struct CommandOutcome {
    // How soon the state file must take in what a command changed. Ordered: a command
    // that changes several things takes the most urgent.
    enum class Persistence {
        None,
        Working, // a working value that hosts send again and again (front-end values, drive register)
        Flash,   // a flash erase or chunk, one of a run
        Now,     // a stored value (counters, serial, blocks, program): on disk before the status
    };

    ScsiResult result;
    bool leaveBus = false; // boot or reset: the device restarts after answering
    Persistence persist = Persistence::None;
};

struct CommandRequest {
    const uint8_t* cdb;
    DataDirection direction;
    const uint8_t* out;
    size_t outLength;
    size_t inLength;
    CommandOutcome* outcome;
    uint8_t* inBuffer; // the host's buffer for the image data, or nullptr

    // The 24-bit field at byte `at` of the block (a transfer length, a parameter).
    uint32_t Triple(int at) const;
    // The address in bytes 2..5 of a flash or memory command.
    uint32_t Address() const;

    // The host's data phase must be the command's: direction and length.
    void Expect(DataDirection dir, size_t length) const;
    // A fixed-length data-in command: a wrong transfer length is a bad field.
    void ExpectIn(size_t cdbLength, size_t fixed) const
    {
        if (cdbLength != fixed) {
            InvalidCdb();
        }
        Expect(DataDirection::In, fixed);
    }
    // A fixed-length data-out command: a wrong parameter list length.
    void ExpectOut(size_t cdbLength, size_t fixed) const
    {
        if (cdbLength != fixed) {
            ParameterListLength();
        }
        Expect(DataDirection::Out, fixed);
    }
    void Send(std::vector<uint8_t> bytes) const { outcome->result.dataIn = std::move(bytes); }
    void Persist(CommandOutcome::Persistence how = CommandOutcome::Persistence::Now) const
    {
        outcome->persist = std::max(outcome->persist, how);
    }
};

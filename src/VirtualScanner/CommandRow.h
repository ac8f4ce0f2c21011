#pragma once

// A row of the firmware's command table (CommandTable.cpp): a command by name, with its
// operation code, the sub-code in byte 2 where the operation code has several commands
// (the vendor command FF, the data types of READ 28 and SEND 2A), the length of its block,
// where it runs, and the handler of the device subsystem that carries it out.
//
// The decoder picks a row in steps, each with its own check condition, in the order the
// firmware checks a block (README "Command checks"):
//   1. by operation code: none for a code the firmware lacks (5/0x20/0x00); the block must
//      have the code's length (5/0x24/0x00);
//   2. by sub-code: none for an unknown one (5/0x24/0x00);
//   3. the boot program runs the command (5/0x2C/0x00), a motor error lets it through
//      (4/0x80/0x04);
//   4. by detail, where rows of one code and sub-code differ further (the EVPD bit of
//      INQUIRY, the number of a named parameter): none matches (5/0x24/0x00); a vendor
//      command without a parameter field must have bytes 3..5 zero (5/0x24/0x00).
// So every row of an operation code has the same block length, and every row of a code
// and sub-code the same boot and motor-error flags (CommandTable checks both).

#include <cstddef>
#include <cstdint>
#include <span>

class FirmwareModel;
struct CommandRequest;

struct CommandRow {
    using Handler = void (*)(FirmwareModel&, CommandRequest&);

    static constexpr int16_t kNoSubCode = -1;
    enum Flags : uint8_t {
        kMainFirmware = 0,      // only the main firmware has it
        kBootProgram = 1,       // the boot program has it too
        kDespiteMotorError = 2, // answered while a motor error holds
        kParameterField = 4,    // FF: bytes 3..5 carry a value (else they must be zero)
    };

    // What sets a row apart from the others of its operation code and sub-code.
    struct Detail {
        enum class Kind : uint8_t { None, Evpd, Number };
        Kind kind = Kind::None;
        uint32_t from = 0, to = 0; // Evpd: the bit's value in from; Number: the range of bytes 3..5

        bool Matches(const uint8_t* cdb) const;
    };

    const char* name;
    uint8_t opcode;
    int16_t subCode;
    uint8_t cdbLength;
    uint8_t flags;
    Handler handler;
    Detail detail{};

    bool Has(Flags flag) const { return (flags & flag) != 0; }
};

// Rows of INQUIRY with the EVPD bit (byte 1, bit 0) clear or set.
constexpr CommandRow::Detail Evpd(bool set)
{
    return {CommandRow::Detail::Kind::Evpd, set ? 1u : 0u, 0};
}
// Rows of a named parameter: the numbers from..to in bytes 3..5.
constexpr CommandRow::Detail Numbers(uint32_t from, uint32_t to)
{
    return {CommandRow::Detail::Kind::Number, from, to};
}

namespace CommandLookup {
// Step 1: the first row of the operation code, or nullptr.
const CommandRow* ByOpcode(std::span<const CommandRow> table, uint8_t opcode);
// Step 2: the first row of the block's operation code and sub-code, or nullptr.
const CommandRow* BySubCode(std::span<const CommandRow> table, const uint8_t* cdb);
// Step 4: the row among those of group's code and sub-code whose detail matches, or nullptr.
const CommandRow* ByDetail(std::span<const CommandRow> table, const CommandRow& group, const uint8_t* cdb);
// The operation code has rows told apart by the sub-code in byte 2.
bool HasSubCodes(std::span<const CommandRow> table, uint8_t opcode);
} // namespace CommandLookup

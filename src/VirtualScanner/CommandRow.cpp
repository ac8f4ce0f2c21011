#include "VirtualScanner/CommandRow.h"

#include "Bytes/BigEndian.h"

bool CommandRow::Detail::Matches(const uint8_t* cdb) const
{
    switch (kind) {
    case Kind::None:
        return true;
    case Kind::Evpd:
        return (cdb[1] & 0x01) == from;
    case Kind::Number: {
        const uint32_t number = BigEndian::Triple(cdb + 3);
        return number >= from && number <= to;
    }
    }
    return false;
}

namespace CommandLookup {

const CommandRow* ByOpcode(std::span<const CommandRow> table, uint8_t opcode)
{
    for (const CommandRow& row : table) {
        if (row.opcode == opcode) {
            return &row;
        }
    }
    return nullptr;
}

bool HasSubCodes(std::span<const CommandRow> table, uint8_t opcode)
{
    const CommandRow* first = ByOpcode(table, opcode);
    return first && first->subCode != CommandRow::kNoSubCode;
}

const CommandRow* BySubCode(std::span<const CommandRow> table, const uint8_t* cdb)
{
    if (!HasSubCodes(table, cdb[0])) {
        return ByOpcode(table, cdb[0]);
    }
    for (const CommandRow& row : table) {
        if (row.opcode == cdb[0] && row.subCode == cdb[2]) {
            return &row;
        }
    }
    return nullptr;
}

const CommandRow* ByDetail(std::span<const CommandRow> table, const CommandRow& group, const uint8_t* cdb)
{
    for (const CommandRow& row : table) {
        if (row.opcode == group.opcode && row.subCode == group.subCode && row.detail.Matches(cdb)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace CommandLookup

#pragma once

// The imprinter unit of the KV-70: its status record and its discharges. The KV-30 has
// none, and its firmware knows neither command. Faults take the head away, switch the
// 16 V supply off or unplug the unit.

#include "VirtualScanner/CommandRequest.h"

#include <cstdint>
#include <vector>

class Imprinter {
public:
    struct Condition {
        bool fitted = true;       // the model has an imprinter
        bool headMissing = false; // imprinter=no-head
        bool supplyOff = false;   // imprinter=16v-off
        bool unplugged = false;   // imprinter=unplugged
    };

    static constexpr uint16_t kInkAtStart = 1000;

    explicit Imprinter(Condition condition) : m_condition(condition) {}

    // In the component list: fitted and plugged in.
    bool Reports() const { return m_condition.fitted && !m_condition.unplugged; }
    // The 10-byte status: byte 0 = 1 (fitted), byte 1 the last discharge count, byte 2 bit
    // 0x80 = 16 V off, byte 3 bit 0x20 = no head, bytes 4..5 ink left, 6..9 discharges.
    // Without an imprinter 5/0x24/0x00; unplugged 4/0x44/0x00.
    std::vector<uint8_t> Status() const;
    // A discharge of the head (count 0..127). It needs the head and the 16 V supply:
    // otherwise 4/0x44/0x00 and nothing is counted.
    void Discharge(uint8_t count);

    uint32_t Discharges() const { return m_discharges; }

    // The commands: the status record, and a discharge (count in bits 0..6).
    void StatusCommand(CommandRequest& r);
    void DischargeCommand(CommandRequest& r);

private:
    void CheckAnswers() const;

    Condition m_condition;
    uint8_t m_lastCount = 0;
    uint32_t m_discharges = 0;
};

/*
 * Answers the imprinter's status and discharge commands from a fixed fault condition and two
 * values that a successful discharge updates. Both go through CheckAnswers before they touch that
 * state.
 */
#include "VirtualScanner/Imprinter.h"

#include "Bytes/BigEndian.h"
#include "VirtualScanner/CheckCondition.h"

#include <algorithm>

namespace {
// The unit does not answer: an internal target failure.
[[noreturn]] void UnitFailure()
{
    Fail(4, 0x44, 0x00);
}
} // namespace

void Imprinter::CheckAnswers() const
{
    if (!m_condition.fitted)
        InvalidCdb();
    if (m_condition.unplugged)
        UnitFailure();
}

std::vector<uint8_t> Imprinter::Status() const
{
    CheckAnswers();
    std::vector<uint8_t> status(10, 0);
    status[0] = 0x01;
    status[1] = m_lastCount;
    if (m_condition.supplyOff)
        status[2] |= 0x80;
    if (m_condition.headMissing)
        status[3] |= 0x20;
    // Signed 64-bit arithmetic lets the difference go negative: after 1001 discharges it is -1 and
    // goes out as 0 instead of wrapping.
    BigEndian::PutWord(status.data() + 4,
                       uint32_t(std::max<int64_t>(0, kInkAtStart - int64_t(m_discharges))));
    BigEndian::PutLong(status.data() + 6, m_discharges);
    return status;
}

void Imprinter::Discharge(uint8_t count)
{
    CheckAnswers();
    if (m_condition.headMissing || m_condition.supplyOff)
        UnitFailure();
    m_lastCount = count;
    ++m_discharges;
}

void Imprinter::StatusCommand(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 10);
    r.Send(Status());
}

void Imprinter::DischargeCommand(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 1);
    // Discharge does not check the range itself: 0x7F passes here, 0x80 does not.
    if (r.out[0] & 0x80)
        InvalidParameter();
    Discharge(r.out[0]);
}

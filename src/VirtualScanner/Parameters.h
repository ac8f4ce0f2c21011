#pragma once

// The parameters and counters the scanner keeps in its non-volatile memory (DeviceState):
// parameter page 0 with the total and replacement counters and the serial number, the
// adjustment data of the calibration, the registration pairs of the scanner and the
// imprinter and the named parameters; and the parameter blocks a host sends, kept until
// the next restart. The page scans count their pages and jams here.

#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/DeviceState.h"

#include <cstdint>
#include <map>
#include <vector>

class Parameters {
public:
    explicit Parameters(DeviceState& state) : m_state(state) {}

    void Restart() { m_parameterBlocks.clear(); }

    // A feeder page: the total count and the replacement counters of the rollers.
    void CountPage();
    // A page that jammed: the jam counter.
    void CountJam();
    // The scanner's registration pair (qualifier 0): first the trailing, then the leading edge.
    int RegistrationOff() const { return m_state.registration[0][0]; }
    int RegistrationOn() const { return m_state.registration[0][1]; }

    void ReadPage(CommandRequest& r);  // READ 28, data type 8C
    void WritePage(CommandRequest& r); // SEND 2A, data type 8C
    void ReadAdjustmentData(CommandRequest& r);
    void WriteAdjustmentData(CommandRequest& r);
    void ReadRegistration(CommandRequest& r);
    void WriteRegistration(CommandRequest& r);
    void ReadNamed(CommandRequest& r);  // numbers 158..167
    void WriteNamed(CommandRequest& r); // numbers 168..177
    void ParameterBlock(CommandRequest& r);

private:
    std::array<int16_t, 2>& RegistrationPair(const CommandRequest& r);

    DeviceState& m_state;
    std::map<uint32_t, std::vector<uint8_t>> m_parameterBlocks;
};

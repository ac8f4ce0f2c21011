#pragma once

// The controller of the scanner: the program it runs (main firmware or boot program, kept
// with the persistent state), the sense of the last command, the result of its self-test
// and what it says about itself. Its commands: TEST UNIT READY, REQUEST SENSE, INQUIRY and
// the vendor page, the diagnostic results, the component list, boot and reset (which
// switch the program and take the device off the bus) and initialize (which the firmware
// model carries out over every subsystem, FirmwareModel::Initialize).
//
// Faults: motor-error=CODE gives the diagnostic code (the decoder stops the other
// commands, CommandRow.h); leave-bus-after=N is counted by the decoder (CountedFaults).

#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/Imprinter.h"
#include "VirtualScanner/VirtualScannerOptions.h"

#include <array>
#include <cstdint>
#include <vector>

class Controller {
public:
    Controller(const VirtualScannerOptions& options, const FaultSet& faults, DeviceState& state,
               const Imprinter& imprinter);

    bool BootProgram() const { return m_state.bootProgram; }
    // The sense that REQUEST SENSE reports next.
    void KeepSense(const std::array<uint8_t, 18>& sense) { m_sense = sense; }
    void Restart() { m_sense = SenseData(0, 0, 0); }

    void TestUnitReady(CommandRequest& r);
    void RequestSense(CommandRequest& r);
    void Inquiry(CommandRequest& r);
    void VendorPage(CommandRequest& r);
    void DiagnosticResults(CommandRequest& r);
    void Components(CommandRequest& r);
    // Good, then the device restarts into the boot program / the main firmware.
    void Boot(CommandRequest& r) { Switch(r, true); }
    void Reset(CommandRequest& r) { Switch(r, false); }
    // The checks of initialize; what it stops is every subsystem's.
    void CheckInitialize(CommandRequest& r);

private:
    void Switch(CommandRequest& r, bool bootProgram);
    std::vector<uint8_t> ComponentRecord(uint32_t index) const;

    const VirtualScannerOptions& m_options;
    DeviceState& m_state;
    const Imprinter& m_imprinter;
    std::array<uint8_t, 18> m_sense{};
    uint32_t m_diagnosticCode = 0;
};

#pragma once

// The firmware of the virtual scanner without its bus side: it decodes one command block
// with its data phase through the command table (CommandTable.cpp, rows of CommandRow.h)
// and has the device subsystem of the command answer it. Each subsystem keeps its own
// state, faults and command handlers:
//
//   Controller     program (boot or main), sense, self-test, inquiry, boot and reset
//   Memory         flash, work RAM and registers
//   Parameters     parameter page with counters and serial, adjustment data, registration,
//                  named parameters, parameter blocks
//   PaperHandling  paper path, motors, object position, door and cover
//   DoubleFeed     the ultrasonic sensor, its drive register, data and levels
//   ScanUnit       windows, mode pages, front end, the scan and its image
//   Board          LEDs, power LED, status word, scanner state, AD readings
//   Imprinter      the KV-70's imprinter
//
// The persistent part of their state is DeviceState, which the state file keeps. Not
// thread-safe: VirtualScanner serialises the calls.

#include "VirtualScanner/AdConverter.h"
#include "VirtualScanner/Board.h"
#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/CommandRow.h"
#include "VirtualScanner/Controller.h"
#include "VirtualScanner/CountedFaults.h"
#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/DoubleFeed.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/Imprinter.h"
#include "VirtualScanner/Memory.h"
#include "VirtualScanner/PaperHandling.h"
#include "VirtualScanner/Parameters.h"
#include "VirtualScanner/ScanUnit.h"
#include "VirtualScanner/ScsiResult.h"
#include "VirtualScanner/SimulatedOperator.h"
#include "VirtualScanner/VirtualScannerOptions.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class FirmwareModel {
public:
    using Persistence = CommandOutcome::Persistence;
    using Outcome = CommandOutcome;

    FirmwareModel(const VirtualScannerOptions& options, const FaultSet& faults, DeviceState state);
    FirmwareModel(const FirmwareModel&) = delete;
    FirmwareModel& operator=(const FirmwareModel&) = delete;

    // The command table: every command the firmware knows, by name.
    static std::span<const CommandRow> Commands();

    // dataInBuffer: see VirtualScanner::Execute.
    Outcome Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                    size_t dataOutLength, size_t dataInLength, uint8_t* dataInBuffer = nullptr);

    const DeviceState& State() const { return m_state; }
    // The persistent state as another process left it in the shared state file.
    void SetState(DeviceState state);
    // The sense that REQUEST SENSE reports next: a command that ran but whose change
    // could not be stored fails after all.
    void KeepSense(const std::array<uint8_t, 18>& sense) { m_controller.KeepSense(sense); }
    bool BootProgram() const { return m_controller.BootProgram(); }
    // The restart after boot or reset: everything but the persistent state starts anew.
    void Restart() { ResetRuntime(true); }

    int FeederSheets() const { return m_paper.Path().TraySheets(); }
    void SetFeederSheets(int sheets) { m_paper.SetTraySheets(sheets); }
    // The operator's side of the paper path: tray, door and cover. Opening the door or
    // the cover stops the motors; a door-open or cover-open fault keeps it open.
    PaperPath& Paper() { return m_paper.Path(); }
    // The simulated operator, when the options switch it on.
    const SimulatedOperator* Operator() const { return m_operator ? &*m_operator : nullptr; }
    void SetDoorOpen(bool open) { m_paper.SetDoorOpen(open); }
    void SetCoverOpen(bool open) { m_paper.SetCoverOpen(open); }

    static std::array<uint8_t, 18> Sense(uint8_t key, uint8_t asc, uint8_t ascq)
    {
        return SenseData(key, asc, ascq);
    }

private:
    // Outputs off, windows, mode pages and scan dropped; RAM too on a restart.
    void ResetRuntime(bool clearMemory);
    // Picks the row of the block's command (after its operation code and length were
    // checked) and has it carried out.
    void Dispatch(CommandRequest& r);
    // INITIALIZE: motors and LEDs off, windows, mode pages, units, parameter blocks and the
    // scan dropped, a sheet in the path put out; RAM and the persistent state stay.
    void Initialize(CommandRequest& r);

    VirtualScannerOptions m_options;
    FaultSet m_faults;
    CountedFaults m_countedFaults;
    DeviceState m_state;

    AdConverter m_ad;
    Imprinter m_imprinter;
    PaperHandling m_paper;
    DoubleFeed m_doubleFeed;
    Controller m_controller;
    Memory m_memory;
    Parameters m_parameters;
    Board m_board;
    ScanUnit m_scan;
    std::optional<SimulatedOperator> m_operator;
};

/*
 * Runs one command at a time against the modelled device and turns the result into data, sense and
 * bus behaviour. Execute builds the request, lets the simulated operator act, and has Dispatch
 * pick a handler from the command table. A handler refuses by throwing CheckCondition, which
 * Execute turns into sense data and keeps for REQUEST SENSE. The subsystems share one DeviceState,
 * one fault set and the paper path, so they have to be built after these and reset together.
 */
#include "VirtualScanner/FirmwareModel.h"

#include "VirtualScanner/CheckCondition.h"
#include "VirtualScanner/SheetKinds.h"

FirmwareModel::FirmwareModel(const VirtualScannerOptions& options, const FaultSet& faults, DeviceState state)
    : m_options(options), m_faults(faults), m_countedFaults(m_faults), m_state(std::move(state)),
      m_ad(m_options.seed, m_options.clockMs),
      m_imprinter({m_options.model == "KV-70", m_faults.imprinterNoHead, m_faults.imprinterSupplyOff,
                   m_faults.imprinterUnplugged}),
      m_paper(m_faults, m_options.clockMs, m_ad), m_doubleFeed(m_faults, m_options.seed, m_state, m_paper),
      m_controller(m_options, m_faults, m_state, m_imprinter),
      m_memory(m_faults, m_options.seed, m_state.flash, m_countedFaults), m_parameters(m_state),
      m_board(m_ad, m_paper, m_doubleFeed),
      m_scan(m_faults, m_options.seed, MakePageGenerator(m_options.sheet), m_state,
             {m_paper, m_parameters, m_doubleFeed})
{
    if (m_options.simulatedOperator) {
        m_operator.emplace(m_paper.Path(), m_doubleFeed.Sensor());
    }
    // The sheets go in before the restart, so that it starts with a loaded feeder.
    SetFeederSheets(m_options.feederSheets);
    Restart();
}

void FirmwareModel::SetState(DeviceState state)
{
    // Assigned in place: the controller and the double-feed unit hold references to this object,
    // which therefore stay valid.
    m_state = std::move(state);
    // The worn cell is this run's fault, not part of what the file holds.
    m_memory.ApplyFlashFaults();
}

// Puts the subsystems back to their start values without touching the program choice. Initialize
// passes false, which leaves out the restart of m_memory.
void FirmwareModel::ResetRuntime(bool clearMemory)
{
    if (clearMemory) {
        m_memory.Restart();
    }
    m_controller.Restart();
    m_scan.Restart();
    m_paper.Restart(); // the start-up run of the feed rollers puts a sheet out
    if (m_operator) {
        m_operator->Restart();
    }
    m_board.Restart();
    m_doubleFeed.Restart();
    m_parameters.Restart();
}

void FirmwareModel::Initialize(CommandRequest& r)
{
    // A bad request throws here, before anything has been reset.
    m_controller.CheckInitialize(r);
    ResetRuntime(false);
}

FirmwareModel::Outcome FirmwareModel::Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction,
                                              const uint8_t* dataOut, size_t dataOutLength,
                                              size_t dataInLength, uint8_t* dataInBuffer)
{
    Outcome outcome;
    CommandRequest r{cdb,
                     direction,
                     dataOut,
                     dataOut ? dataOutLength : 0,
                     dataInLength,
                     &outcome,
                     direction == DataDirection::In ? dataInBuffer : nullptr};
    try {
        // Has to come before cdb[0] is read below.
        if (cdb == nullptr || cdbLength == 0) {
            InvalidCdb();
        }
        const CommandRow* known = CommandLookup::ByOpcode(Commands(), cdb[0]);
        // Sense key 5 with code 0x20 is the SCSI answer for an unknown operation code.
        if (!known) {
            Fail(5, 0x20);
        }
        if (cdbLength != known->cdbLength) {
            InvalidCdb();
        }
        // The operator acts before the handler, so the command already sees the changed paper or
        // film. Commands with an unknown opcode or a wrong length never get this far.
        if (m_operator) {
            m_operator->BeforeCommand(cdb, cdbLength, r.out, r.outLength, m_paper.FeedMotorsRunning());
        }
        Dispatch(r);
        // A handler can also report a check condition in the result without throwing; its sense is
        // then kept further down.
        if (!outcome.result.checkCondition) {
            m_controller.KeepSense(Sense(0, 0, 0));
        }
    } catch (const CheckCondition& check) {
        outcome.result.checkCondition = true;
        outcome.result.sense = Sense(check.key, check.asc, check.ascq);
        // Drops data that the handler had produced before it failed, and any request to leave the
        // bus.
        outcome.result.dataIn.clear();
        outcome.result.dataInPlaced = 0;
        outcome.leaveBus = false;
    }
    if (outcome.result.checkCondition) {
        m_controller.KeepSense(outcome.result.sense);
    }
    // Dropped off the bus as if unplugged: back after the reconnect delay, restarted in
    // the program it ran.
    if (m_countedFaults.LeaveBusAfterCommand()) {
        outcome.leaveBus = true;
    }
    if (outcome.leaveBus) {
        Restart();
    }
    return outcome;
}

// The order of the checks decides which error the host sees: an unknown sub-code first, then the
// wrong program, then the motor error, and last the details of the command. In the boot program a
// command of the main firmware thus gets a sequence error even with a motor fault.
void FirmwareModel::Dispatch(CommandRequest& r)
{
    const std::span<const CommandRow> table = Commands();
    const CommandRow* group = CommandLookup::BySubCode(table, r.cdb);
    if (!group) {
        InvalidCdb();
    }
    if (BootProgram() && !group->Has(CommandRow::kBootProgram)) {
        SequenceError();
    }
    if (m_faults.motorError && !group->Has(CommandRow::kDespiteMotorError)) {
        Fail(4, 0x80, 0x04);
    }
    const CommandRow* row = CommandLookup::ByDetail(table, *group, r.cdb);
    if (!row) {
        InvalidCdb();
    }
    // Rows under opcode 0xFF without a parameter field must have zero there; a stray value is
    // refused instead of ignored.
    if (row->opcode == 0xFF && !row->Has(CommandRow::kParameterField) && r.Triple(3) != 0) {
        InvalidCdb();
    }
    row->handler(*this, r);
}

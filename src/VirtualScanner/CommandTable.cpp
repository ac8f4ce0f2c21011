// The command table of the firmware: every command block it knows, by name, with the
// subsystem handler that answers it. How a row is picked and what each column checks:
// CommandRow.h. What each command does: README "Commands".

#include "VirtualScanner/FirmwareModel.h"

namespace {

// A handler that hands the request to a method of one of the model's subsystems.
template <auto subsystem, auto method> void On(FirmwareModel& model, CommandRequest& r)
{
    ((model.*subsystem).*method)(r);
}

// A handler that is the model's own (a command of the whole device).
template <auto method> void Own(FirmwareModel& model, CommandRequest& r)
{
    (model.*method)(r);
}

} // namespace

std::span<const CommandRow> FirmwareModel::Commands()
{
    using M = FirmwareModel;
    using C = CommandRow;
    constexpr int16_t none = CommandRow::kNoSubCode;
    constexpr uint8_t mainOnly = C::kMainFirmware;
    constexpr uint8_t boot = C::kBootProgram;
    constexpr uint8_t always = C::kBootProgram | C::kDespiteMotorError;
    constexpr uint8_t param = C::kParameterField; // main firmware only

    // clang-format off
    static constexpr CommandRow kTable[] = {
        // name                       opcode sub-code length  flags    handler
        {"TEST UNIT READY",           0x00,  none,    6,      boot,    On<&M::m_controller, &Controller::TestUnitReady>},
        {"REQUEST SENSE",             0x03,  none,    6,      always,  On<&M::m_controller, &Controller::RequestSense>},
        {"INQUIRY",                   0x12,  none,    6,      always,  On<&M::m_controller, &Controller::Inquiry>, Evpd(false)},
        {"INQUIRY VENDOR PAGE",       0x12,  none,    6,      always,  On<&M::m_controller, &Controller::VendorPage>, Evpd(true)},
        {"MEASUREMENT UNITS",         0x15,  none,    6,      mainOnly,On<&M::m_scan, &ScanUnit::MeasurementUnits>},
        {"SCAN",                      0x1B,  none,    6,      mainOnly,On<&M::m_scan, &ScanUnit::StartScan>},
        {"DIAGNOSTIC RESULTS",        0x1C,  none,    6,      always,  On<&M::m_controller, &Controller::DiagnosticResults>},
        {"SET WINDOW",                0x24,  none,    10,     mainOnly,On<&M::m_scan, &ScanUnit::SetWindow>},
        {"READ IMAGE",                0x28,  0x00,    10,     mainOnly,On<&M::m_scan, &ScanUnit::ReadImage>},
        {"READ PARAMETER PAGE",       0x28,  0x8C,    10,     mainOnly,On<&M::m_parameters, &Parameters::ReadPage>},
        {"READ DOUBLE-FEED LEVELS",   0x28,  0x99,    10,     mainOnly,On<&M::m_doubleFeed, &DoubleFeed::ReadLevels>},
        {"POWER LED",                 0x2A,  0x84,    10,     mainOnly,On<&M::m_board, &Board::PowerLed>},
        {"WRITE PARAMETER PAGE",      0x2A,  0x8C,    10,     mainOnly,On<&M::m_parameters, &Parameters::WritePage>},
        {"ERASE FLASH",               0x2C,  none,    10,     boot,    On<&M::m_memory, &Memory::EraseFlash>},
        {"WRITE FLASH",               0x2D,  none,    10,     boot,    On<&M::m_memory, &Memory::WriteFlash>},
        {"READ FLASH",                0x2E,  none,    10,     boot,    On<&M::m_memory, &Memory::ReadFlash>},
        {"OBJECT POSITION",           0x31,  none,    10,     mainOnly,On<&M::m_paper, &PaperHandling::ObjectPosition>},
        {"READ MEMORY",               0x3B,  none,    10,     boot,    On<&M::m_memory, &Memory::ReadMemory>},
        {"WRITE MEMORY",              0x3C,  none,    10,     boot,    On<&M::m_memory, &Memory::WriteMemory>},
        {"SCANNER STATE",             0xC5,  none,    6,      mainOnly,On<&M::m_board, &Board::ScannerState>},
        {"MODE SENSE",                0xD5,  none,    6,      mainOnly,On<&M::m_scan, &ScanUnit::ModeSense>},
        {"MODE SELECT",               0xD6,  none,    6,      mainOnly,On<&M::m_scan, &ScanUnit::ModeSelect>},
        {"READ FRONT END",            0xE0,  none,    10,     mainOnly,On<&M::m_scan, &ScanUnit::ReadFrontEnd>},
        {"WRITE FRONT END",           0xE1,  none,    10,     mainOnly,On<&M::m_scan, &ScanUnit::WriteFrontEnd>},
        {"PARAMETER BLOCK",           0xE9,  none,    10,     mainOnly,On<&M::m_parameters, &Parameters::ParameterBlock>},
        // The vendor command: its sub-code in byte 2, a parameter in bytes 3..5 where it has one.
        {"FRONT-END REGISTERS",       0xFF,  0x10,    10,     mainOnly,On<&M::m_scan, &ScanUnit::FrontEndRegisters>},
        {"READ ADJUSTMENT DATA",      0xFF,  0x1E,    10,     mainOnly,On<&M::m_parameters, &Parameters::ReadAdjustmentData>},
        {"WRITE ADJUSTMENT DATA",     0xFF,  0x1F,    10,     mainOnly,On<&M::m_parameters, &Parameters::WriteAdjustmentData>},
        {"READ DOUBLE-FEED DATA",     0xFF,  0x20,    10,     mainOnly,On<&M::m_doubleFeed, &DoubleFeed::ReadData>},
        {"WRITE DOUBLE-FEED DATA",    0xFF,  0x21,    10,     mainOnly,On<&M::m_doubleFeed, &DoubleFeed::WriteData>},
        {"READ REGISTRATION",         0xFF,  0x47,    10,     param,   On<&M::m_parameters, &Parameters::ReadRegistration>},
        {"WRITE REGISTRATION",        0xFF,  0x48,    10,     param,   On<&M::m_parameters, &Parameters::WriteRegistration>},
        {"MAIN MOTOR",                0xFF,  0x50,    10,     mainOnly,On<&M::m_paper, &PaperHandling::MainMotorCommand>},
        {"STATUS WORD",               0xFF,  0x52,    10,     mainOnly,On<&M::m_board, &Board::StatusWord>},
        {"LEDS",                      0xFF,  0x53,    10,     mainOnly,On<&M::m_board, &Board::SetLeds>},
        {"AD READINGS",               0xFF,  0x55,    10,     mainOnly,On<&M::m_board, &Board::AdReadings>},
        {"PICK MOTOR",                0xFF,  0x5E,    10,     mainOnly,On<&M::m_paper, &PaperHandling::PickMotorCommand>},
        {"THIRD MOTOR",               0xFF,  0x5F,    10,     mainOnly,On<&M::m_paper, &PaperHandling::ThirdMotorCommand>},
        {"BOOT",                      0xFF,  0x65,    10,     boot,    On<&M::m_controller, &Controller::Boot>},
        {"READ DOUBLE-FEED DRIVE",    0xFF,  0x80,    10,     param,   On<&M::m_doubleFeed, &DoubleFeed::ReadDrive>, Numbers(80, 80)},
        {"WRITE DOUBLE-FEED DRIVE",   0xFF,  0x80,    10,     param,   On<&M::m_doubleFeed, &DoubleFeed::WriteDrive>, Numbers(81, 81)},
        {"READ NAMED PARAMETER",      0xFF,  0x80,    10,     param,   On<&M::m_parameters, &Parameters::ReadNamed>, Numbers(158, 167)},
        {"WRITE NAMED PARAMETER",     0xFF,  0x80,    10,     param,   On<&M::m_parameters, &Parameters::WriteNamed>, Numbers(168, 177)},
        {"READ WAVE RECORD",          0xFF,  0x80,    10,     param,   On<&M::m_doubleFeed, &DoubleFeed::ReadWaveRecord>, Numbers(255, 255)},
        {"RESET",                     0xFF,  0xC7,    10,     boot,    On<&M::m_controller, &Controller::Reset>},
        {"DOUBLE-FEED ADJUST MODE",   0xFF,  0xC9,    10,     mainOnly,On<&M::m_doubleFeed, &DoubleFeed::SetAdjustMode>},
        {"IMPRINTER DISCHARGE",       0xFF,  0xCC,    10,     mainOnly,On<&M::m_imprinter, &Imprinter::DischargeCommand>},
        {"COMPONENTS",                0xFF,  0xCF,    10,     param,   On<&M::m_controller, &Controller::Components>},
        {"IMPRINTER STATUS",          0xFF,  0xD6,    10,     mainOnly,On<&M::m_imprinter, &Imprinter::StatusCommand>},
        {"INITIALIZE",                0xFF,  0xFC,    10,     mainOnly,Own<&M::Initialize>},
    };
    // clang-format on
    return kTable;
}

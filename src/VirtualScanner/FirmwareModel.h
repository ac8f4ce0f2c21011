#pragma once

// The firmware of the virtual scanner without its bus side: it decodes one command
// block with its data phase and answers it, keeping the runtime state of the device
// (sense data, windows, mode pages, scan, motors, LEDs, paper path) and its persistent
// state. Not thread-safe: VirtualScanner serialises the calls.

#include "VirtualScanner/AdConverter.h"
#include "VirtualScanner/AddressSpace.h"
#include "VirtualScanner/CountedFaults.h"
#include "VirtualScanner/DoubleFeedSensor.h"
#include "VirtualScanner/DeviceState.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/Imprinter.h"
#include "VirtualScanner/PaperPath.h"
#include "VirtualScanner/ScanImage.h"
#include "VirtualScanner/SimulatedOperator.h"
#include "VirtualScanner/VirtualScanner.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class FirmwareModel {
public:
    // How soon the state file must take in what a command changed. Ordered: a command
    // that changes several things takes the most urgent.
    enum class Persistence {
        None,
        Working, // a working value that hosts send again and again (front-end values, drive register)
        Flash,   // a flash erase or chunk, one of a run
        Now,     // a stored value (counters, serial, blocks, program): on disk before the status
    };
    struct Outcome {
        ScsiResult result;
        bool leaveBus = false; // boot or reset: the device restarts after answering
        Persistence persist = Persistence::None;
    };

    FirmwareModel(const VirtualScannerOptions& options, const FaultSet& faults, DeviceState state);

    // dataInBuffer: see VirtualScanner::Execute.
    Outcome Execute(const uint8_t* cdb, size_t cdbLength, DataDirection direction, const uint8_t* dataOut,
                    size_t dataOutLength, size_t dataInLength, uint8_t* dataInBuffer = nullptr);

    const DeviceState& State() const { return m_state; }
    // The persistent state as another process left it in the shared state file.
    void SetState(DeviceState state) { m_state = std::move(state); }
    // The sense that REQUEST SENSE reports next: a command that ran but whose change
    // could not be stored fails after all.
    void KeepSense(const std::array<uint8_t, 18>& sense) { m_sense = sense; }
    bool BootProgram() const { return m_state.bootProgram; }
    // The restart after boot or reset: everything but the persistent state starts anew.
    void Restart() { ResetRuntime(true); }

    int FeederSheets() const { return m_paper.TraySheets(); }
    void SetFeederSheets(int sheets);
    // The operator's side of the paper path: tray, door and cover. Opening the door or
    // the cover stops the motors; a door-open or cover-open fault keeps it open.
    PaperPath& Paper() { return m_paper; }
    // The simulated operator, when the options switch it on.
    const SimulatedOperator* Operator() const { return m_operator ? &*m_operator : nullptr; }
    void SetDoorOpen(bool open);
    void SetCoverOpen(bool open);

    static std::array<uint8_t, 18> Sense(uint8_t key, uint8_t asc, uint8_t ascq);

private:
    struct Request;
    struct Window {
        uint16_t xResolution = 0, yResolution = 0;
        uint32_t left = 0, top = 0, width = 0, length = 0; // in measurement units
        uint8_t composition = 2, bitsPerSample = 8, sensorPath = 16;
        bool flag = false;
    };
    struct Motor {
        uint16_t speed = 0;
        bool reverse = false, colour = false;
        bool Running() const { return speed != 0; }
    };

    // Outputs off, windows, mode pages and scan dropped; RAM too on a restart.
    void ResetRuntime(bool clearMemory);
    void Dispatch(Request& r);
    void Inquiry(Request& r);
    void InfoPage(Request& r);
    void RequestSense(Request& r);
    void SetWindow(Request& r);
    void StartScan(Request& r);
    void ReadImage(Request& r);
    void FlashCommand(Request& r);
    void MemoryCommand(Request& r);
    void ObjectPosition(Request& r);
    void ModeSelect(Request& r);
    void ModeSense(Request& r);
    void MeasurementUnits(Request& r);
    void Vendor(Request& r);
    void NamedParameter(Request& r);
    void MotorCommand(Request& r, Motor& motor, bool third);

    uint32_t StatusWord();
    // The feed motors as the paper path sees them, after a motor command.
    void DriveFeedMotors();
    void StopMotors();
    uint8_t ReceiveLevel(int channel);
    std::vector<uint8_t> ComponentRecord(uint32_t index) const;
    std::vector<uint8_t> WaveRecord();

    VirtualScannerOptions m_options;
    FaultSet m_faults;
    CountedFaults m_countedFaults;
    DeviceState m_state;

    std::array<uint8_t, 18> m_sense{};
    std::map<uint8_t, Window> m_windows;
    std::map<uint8_t, std::array<uint8_t, 20>> m_modePages;
    uint16_t m_unitsPerInch = 1200;
    AddressSpace m_memory;
    std::shared_ptr<const PageGenerator> m_sheet; // what the sheets show
    AdConverter m_ad;
    std::unique_ptr<ScanImage> m_image;
    uint64_t m_imageOffset = 0;
    uint64_t m_scanCount = 0;
    uint64_t m_readingCount = 0;

    Motor m_mainMotor, m_pickMotor, m_thirdMotor;
    uint8_t m_leds = 0;
    uint8_t m_ledFlag = 0;
    bool m_powerLedBlink = false;
    bool m_dfdAdjustMode = false;
    PaperPath m_paper;
    DoubleFeedSensor m_dfdSensor;
    std::shared_ptr<SheetRows> m_sheetRows; // the sheet as the last feeder layout drew it
    std::optional<SimulatedOperator> m_operator;
    Imprinter m_imprinter;
    std::array<uint16_t, 4> m_dfdLevels{};
    std::map<uint32_t, std::vector<uint8_t>> m_parameterBlocks;
    uint32_t m_diagnosticCode = 0;
};

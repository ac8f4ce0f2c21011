#pragma once

#include "Base/Profile.h"
#include "Firmware/FirmwareLoad.h"
#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class CScannerCommands;

// The Firm Load dialog (template 146): asks for an S-record file, switches the scanner to
// its boot program, runs the firmware load and shows its two phases in two bars. It draws
// only what the load reports on its display queue, at most once per 100 ms tick. It cannot
// be closed while the load runs; after a successful load with "&Auto Reset" ticked it
// restarts the scanner into the new firmware as it goes. A load, and a switch to the boot
// program that fails before it, is a station record ("firmware-load"), made when the
// dialog closes (after the restart).
class CFirmLoadDialog : public Dialog {
public:
    static constexpr int kTimerId = 0;
    static constexpr int kTimerPeriodMs = 100;

    CFirmLoadDialog(CScannerCommands& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr,
                    FirmwareLoadTimes times = {});
    ~CFirmLoadDialog() override;

    // The load of this dialog (null before it starts and once it has ended).
    const CFirmwareLoad* Load() const { return m_load.get(); }
    // The report of the last load, kept when the load is gone.
    const FirmwareLoadReport& LastReport() const { return m_report; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int timerId) override;
    void OnDestroy() override;
    void OnOK() override;
    void OnCancel() override;

private:
    bool EnterDownloadMode();
    void DrainDisplayQueue();
    void FinishLoad();
    // The restart into the boot program (or the main firmware) behind the wait dialog;
    // Escape in the wait box sets stop, which ends the wait and the reconnect at once.
    std::optional<CCmdError> WaitForRestart(bool boot, std::atomic<bool>& stop);

    CScannerCommands& m_scanner;
    records::OperationRecorder& m_recorder;
    // The load's record, from the file's choice to the end of the restart after it.
    std::optional<records::OperationReport> m_record;
    nlohmann::json m_recordValues;
    bool m_recordEnded = false;
    FirmwareLoadTimes m_times;
    std::string m_section;
    ProfileInt m_autoReset;
    ProfileString m_lastFile;
    std::string m_path;
    std::unique_ptr<CFirmwareLoad> m_load;
    FirmwareLoadReport m_report;
    bool m_running = false;
    bool m_succeeded = false;
    int32_t m_written = 0;
    int32_t m_compared = 0;
    int32_t m_total = 0;
};

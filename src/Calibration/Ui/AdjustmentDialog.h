#pragma once

#include "Calibration/AdjustmentSequence.h"
#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

#include <memory>
#include <optional>

class CScanner;

// The "Adjustment" window (template 148): a progress line and a busy bar over the
// adjustment run. The engine does the work; the window gives it its timers, its posted
// messages, the device events and its message boxes. It has no buttons: it ends when the
// run has ended; Escape asks the run to stop at its next safe point.
class CAdjustmentDialog : public Dialog {
public:
    CAdjustmentDialog(CScanner& scanner, Dialog* parent = nullptr,
                      SequenceLimits limits = SequenceLimits::FromSettings());
    ~CAdjustmentDialog() override;

    // Function mode: the function runs on the worker thread; its error is shown.
    void SetFunction(AdjustmentSequence::WorkerFunction function)
    {
        m_engine.SetFunction(std::move(function));
    }
    // Sequence mode with these flags.
    void SetFlags(const SequenceFlags& flags) { m_engine.SetFlags(flags); }

    const AdjustmentSequence& Engine() const { return m_engine; }

protected:
    bool OnInitDialog() override;
    void OnTimer(int timerId) override;
    void OnUserMessage(int message, int64_t wParam, int64_t lParam) override;
    void OnDeviceChange(const DeviceChange& change) override;
    void OnOK() override {}
    void OnCancel() override;
    void OnDestroy() override;

private:
    class Window;

    std::unique_ptr<Window> m_window;
    AdjustmentSequence m_engine;
};

// Opens the window modally over owner in sequence mode with these flags; its result. The
// run, however it ends, is a station record ("calibrate all", "calibrate full", "calibrate
// regist", "calibrate dfd"; the command line's names) with its values and certificate.
int RunAdjustmentSequence(CScanner& scanner, records::OperationRecorder& recorder, Dialog* owner,
                          const SequenceFlags& flags);
// The same in function mode: the function runs on the worker thread.
int RunAdjustmentFunction(CScanner& scanner, Dialog* owner, AdjustmentSequence::WorkerFunction function);
// The limits the windows opened by RunAdjustmentSequence take instead of the settings'
// (tests shorten the intervals); nullopt goes back to the settings.
void SetAdjustmentLimitsForWindows(std::optional<SequenceLimits> limits);

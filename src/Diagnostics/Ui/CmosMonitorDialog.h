#pragma once

#include "Diagnostics/SensorLineMonitor.h"
#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

class CScanner;
class CCmdError;
class LineGraph;

// The sensor line monitor (template 129): the feeder's sensor line captured again and
// again while "&Monitor" is down and shown in a line graph with the statistics of each
// side; sliders that move the current gains, offsets and LED on-times for the next
// capture; buttons that keep, save and reload those values. The capture worker is the
// SensorLineMonitor engine; every other use of the scanner waits for its capture.
class CCmosMonitorDialog : public Dialog {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kTimerMs = 100;

    // Storing the values in the scanner and loading them from the LED file are station
    // records ("adjustment-data save", "anapro-data write").
    CCmosMonitorDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);
    ~CCmosMonitorDialog() override;

    SensorLineMonitor& Monitor() { return m_monitor; }
    LineGraph* Graph();
    // Lines shown so far.
    uint64_t LinesShown() const { return m_shown; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int timerId) override;
    void OnScroll(int id, int position) override;
    void OnDestroy() override;

private:
    void SetCaptions();
    void ShowValues();
    void ToggleMonitor();
    void ToggleShading();
    void ChooseFromControls();
    void ShowLine(const SensorLineMonitor::Line& line);
    void SaveToFlash();
    void SetLed();
    void GetLed();
    void SaveLed();
    void ReadLed();
    void SaveLineToFile();
    void ShowError(const CCmdError& error);

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    SensorLineMonitor m_monitor;
    uint64_t m_shown = 0;
    uint64_t m_applications = 0;
};

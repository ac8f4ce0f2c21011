#pragma once

#include "Base/Profile.h"
#include "Diagnostics/AdHistory.h"
#include "Platform/Ui/Dialog.h"

class CScanner;

// The AD converter monitor (template 156): the sixteen AD channels read every 100 ms and
// shown as the average of the last readings, the number of readings to average (kept as
// "Chata Count"), and the double-feed adjust mode, which is always off again when the
// dialog has closed. Scanner errors are dropped: a failed reading skips its tick.
class CAdConverterDialog : public Dialog {
public:
    static constexpr int kTimerId = 0;
    static constexpr int kTimerMs = 100;

    explicit CAdConverterDialog(CScanner& scanner, Dialog* parent = nullptr);
    ~CAdConverterDialog() override;

    int Count() const { return m_count.m_value; }
    bool AdjustMode() const { return m_adjustMode; }
    const AdHistory& History() const { return m_history; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int timerId) override;
    void OnScroll(int id, int position) override;
    void OnDestroy() override;

private:
    void Display();
    void CountEdited();
    void ToggleAdjustMode();

    CScanner& m_scanner;
    ProfileInt m_count;
    AdHistory m_history;
    bool m_adjustMode = false;
};

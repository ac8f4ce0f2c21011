#pragma once

#include "Imaging/TestScan.h"
#include "Platform/Ui/Dialog.h"

#include <atomic>
#include <thread>

class CScanner;

// The Scanning dialog (template 196): runs the 8-bit test scan on its scan thread and
// shows what it scans. It closes by itself when the scan is saved; a failure leaves its
// text in the message line and "&Close" enabled. While the thread runs the dialog
// cannot be closed: "&Close", Escape and the close box do nothing.
class CScanningDialog : public Dialog {
public:
    static constexpr int kScanDone = 1025;
    static constexpr int kScanFailed = 1026;
    static constexpr int kProgress = 1027;
    // The result when the scan thread cannot be started.
    static constexpr int kNoThread = 3;

    CScanningDialog(CScanner& scanner, TestScanChoice choice, Dialog* parent = nullptr);
    ~CScanningDialog() override;

    bool Scanning() const { return m_scanning; }
    // The text of the failure, empty while none.
    const std::string& Failure() const { return m_failure; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnUserMessage(int message, int64_t wParam, int64_t lParam) override;
    void OnCancel() override;
    void OnOK() override;
    void OnClose() override;

private:
    void ScanThread();

    CScanner& m_scanner;
    TestScanChoice m_choice;
    std::thread m_thread;
    std::atomic<bool> m_scanning{false};
    std::string m_failure;
};

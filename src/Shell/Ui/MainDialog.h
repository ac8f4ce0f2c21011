#pragma once

#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"

#include <string>

class CScanner;

// The main dialog (template 102): the status line of the connected scanner, its total
// count and one button per service function; which buttons exist depends on the user
// level. It runs modally from the start-up; when it ends, the program ends. The dialogs it
// opens get the recorder for the station records of what they change or judge.
class CMainDialog : public Dialog {
public:
    CMainDialog(CScanner& scanner, records::OperationRecorder& recorder, int userLevel,
                Dialog* parent = nullptr);

    // Reads the total count and the serial number (not in download mode; errors leave
    // what was read) and shows them with the scanner's identification text; a scanner
    // that is not connected is shown as such.
    void RefreshStatus();

    // The status line as RefreshStatus builds it.
    static std::string StatusLine(const std::string& identification, const std::string& serial);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnSysCommand(int commandId) override;
    void OnDeviceChange(const DeviceChange& change) override;

private:
    void ShowLevelControls();
    void OpenAbout();
    void OpenChangeCounter();
    void OpenSerialNumber();
    void OpenDconCheck();
    void OpenHardware();
    void OpenTest();
    void OpenCheckDevice();
    void OpenImprinterRegist();
    void ClearCounters();
    void Initialize();

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    int m_userLevel;
};

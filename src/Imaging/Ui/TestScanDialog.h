#pragma once

#include "Base/Profile.h"
#include "Platform/Ui/Dialog.h"

#include <functional>
#include <string>

class CScanner;

// The test-scan settings ("Sorel Setting", template 155): colour or gray, resolution and
// scanning side; the single sensor adjustments through the adjustment window in
// function mode; "&Test Scan", the 12-bit service capture saved as TIFF, and
// "TestScan2", the 8-bit scan saved as BMP through the Scanning dialog. The last file
// chosen for either scan is kept as "SorelFile".
class CTestScanDialog : public Dialog {
public:
    explicit CTestScanDialog(CScanner& scanner, Dialog* parent = nullptr);
    ~CTestScanDialog() override;

    // The settings of the controls into the scan settings.
    void ApplyScanSettings();
    const std::string& LastTiff() const { return m_tiffPath; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;

private:
    void ReadControls();
    void RunFunction(std::function<void()> function);
    // The save-file dialog of a scan, starting at "SorelFile"; the chosen path is kept
    // there. Empty when cancelled.
    std::string ChooseFile(const std::string& filter, const std::string& extension);
    void ServiceTestScan();
    void TestScan2();

    CScanner& m_scanner;
    int m_colourIndex = 1; // 0 colour, 1 gray
    int m_resolutionIndex = 0;
    int m_sideIndex = -1; // position in the sorted list
    std::string m_tiffPath;
    ProfileString m_sorelFile;
};

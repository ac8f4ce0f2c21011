/*
 * Lets the user pick colour, resolution and side, then runs adjustments or one of two test scans
 * with them. ReadControls() caches the controls as indexes, and ApplyScanSettings() turns these
 * into scanner settings. The service scan and the sensor adjustments apply the settings first and
 * run through RunFunction(); TestScan2() does not apply them itself but hands its choice to
 * CScanningDialog. Both scans get their path from ChooseFile().
 */
#include "Imaging/Ui/TestScanDialog.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "Calibration/Ui/AdjustmentDialog.h"
#include "DeviceLink/CmdError.h"
#include "Imaging/TestScan.h"
#include "Imaging/Ui/ScanningDialog.h"
#include "Platform/Ui/UiServices.h"
#include "Resources/MonitorTemplates.h"

#include <memory>
#include <optional>

namespace {

// The order gives the positions in the resolution list, so a change here must be matched by the
// preselection in OnInitDialog().
constexpr uint16_t kResolutions[] = {100, 200, 300};
constexpr const char* kDuplex = "Duplex";
constexpr const char* kSimplex = "Simplex";

} // namespace

CTestScanDialog::CTestScanDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kTestScanTemplate, parent), m_scanner(scanner)
{
}

CTestScanDialog::~CTestScanDialog()
{
    DestroyWindow();
}

bool CTestScanDialog::OnInitDialog()
{
    TranslateWindow();
    CSetting& s = m_scanner.Settings();
    CheckRadioButton(IDC_SOREL_COLOR, IDC_SOREL_GRAY,
                     s.m_imageComposition == 5 ? IDC_SOREL_COLOR : IDC_SOREL_GRAY);
    for (uint16_t r : kResolutions)
        ComboAddString(IDC_SOREL_RESOLUTION, std::to_string(r));
    // A stored value other than 200 or 300 selects the first entry: 150 shows as 100, and the next
    // ApplyScanSettings() passes on 100 unless the user picks another.
    ComboSetCurSel(IDC_SOREL_RESOLUTION, s.m_xResolution == 200 ? 1 : s.m_xResolution == 300 ? 2 : 0);
    ComboAddString(IDC_SOREL_SIDE, kSimplex);
    ComboAddString(IDC_SOREL_SIDE, kDuplex);
    // The side can be chosen only with sensor path 16; otherwise duplex is cleared in the settings
    // too, not just greyed out in the list. Entries are found by text because their positions
    // depend on the list's sorting.
    if (s.m_SensorPath == 16) {
        EnableItem(IDC_SOREL_SIDE, true);
        ComboSetCurSel(IDC_SOREL_SIDE, ComboFindString(IDC_SOREL_SIDE, s.m_duplex ? kDuplex : kSimplex));
    } else {
        s.m_duplex = 0;
        ComboSetCurSel(IDC_SOREL_SIDE, ComboFindString(IDC_SOREL_SIDE, kSimplex));
        EnableItem(IDC_SOREL_SIDE, false);
    }
    ReadControls();
    return true;
}

void CTestScanDialog::ReadControls()
{
    m_colourIndex = IsItemChecked(IDC_SOREL_COLOR) ? 0 : 1;
    m_resolutionIndex = ComboGetCurSel(IDC_SOREL_RESOLUTION);
    m_sideIndex = ComboGetCurSel(IDC_SOREL_SIDE);
}

void CTestScanDialog::ApplyScanSettings()
{
    ReadControls();
    const int r = m_resolutionIndex;
    // Without a valid selection (-1) the resolution now in the settings is kept, and duplex counts
    // as off.
    const uint16_t resolution =
        r >= 0 && r < int(std::size(kResolutions)) ? kResolutions[r] : m_scanner.Settings().m_xResolution;
    const bool duplex = m_sideIndex >= 0 && ComboGetText(IDC_SOREL_SIDE, m_sideIndex) == kDuplex;
    TestScan::ApplyScanSettings(m_scanner, m_colourIndex == 0, resolution, duplex);
}

void CTestScanDialog::OnOK()
{
    ApplyScanSettings();
    EndDialog(IDOK);
}

void CTestScanDialog::RunFunction(std::function<void()> function)
{
    RunAdjustmentFunction(m_scanner, this, std::move(function));
}

bool CTestScanDialog::OnCommand(int id, int code)
{
    CScanner* scanner = &m_scanner;
    switch (id) {
    case IDC_SOREL_ALL_ADJUST:
        ApplyScanSettings();
        RunFunction([scanner] { scanner->SensorAdjustment(); });
        return true;
    case IDC_SOREL_LIGHT_ADJUST:
        ApplyScanSettings();
        RunFunction([scanner] { scanner->LedAdjustment(); });
        return true;
    case IDC_SOREL_ANAPRO_ADJUST:
        ApplyScanSettings();
        RunFunction([scanner] { scanner->AnaproAdjustment(); });
        return true;
    case IDC_SOREL_SHADING_ADJUST:
        ApplyScanSettings();
        RunFunction([scanner] { scanner->BitAdjustment(); });
        return true;
    case IDC_SOREL_CONNECT_CHECK:
        RunFunction([scanner] { scanner->ConnectCheck(); });
        return true;
    case IDC_SOREL_TEST_SCAN:
        ServiceTestScan();
        return true;
    case IDC_SOREL_TEST_SCAN2:
        TestScan2();
        return true;
    case IDC_SOREL_RESOLUTION:
    case IDC_SOREL_SIDE:
        // Other notifications of the two lists are swallowed here and do not reach the base class.
        if (code == Notify::kSelChange)
            ReadControls();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

std::string CTestScanDialog::ChooseFile(const std::string& filter, const std::string& extension)
{
    ReadProfileString(m_sorelFile, "", "SorelFile", "");
    const std::string path = GetSaveFileName(this, Translate(filter), m_sorelFile.m_value, extension);
    // Cancelling leaves the stored SorelFile untouched; a chosen path is written back before the
    // scan, so it is remembered even when the scan fails.
    if (path.empty())
        return {};
    m_sorelFile.m_value = path;
    WriteBackString(m_sorelFile);
    return path;
}

void CTestScanDialog::ServiceTestScan()
{
    ApplyScanSettings();
    // Checked after the settings are applied and before a file is asked for: this capture is
    // refused for duplex.
    if (m_scanner.Settings().m_duplex) {
        MessageBox("Duplex is not support");
        return;
    }
    const std::string path = ChooseFile("Tiff File(*.TIF)|*.tif|All Files(*.*)|*.*||", "tif");
    if (path.empty())
        return;
    // Set before the capture, so LastTiff() gives the chosen path whatever comes of it.
    m_tiffPath = path;
    // The capture's error is kept and shown here, not by the adjustment window.
    auto pending = std::make_shared<std::optional<CCmdError>>();
    CScanner* scanner = &m_scanner;
    RunFunction([scanner, path, pending] {
        try {
            scanner->CaptureRawImage(path);
        } catch (const CCmdError& error) {
            *pending = error;
        }
    });
    if (*pending) {
        MessageBox((*pending)->ErrorText());
        pending->reset();
    }
}

void CTestScanDialog::TestScan2()
{
    ReadControls();
    const std::string path = ChooseFile("Bmp File(*.bmp)|*.bmp|All Files(*.*)|*.*||", "bmp");
    if (path.empty())
        return;
    TestScanChoice choice;
    choice.path = path;
    choice.colourIndex = m_colourIndex;
    if (m_sideIndex < 0) {
        MessageBox("select side");
        return;
    }
    // The side is told by the entry's text, since choice.sideIndex has its own numbering: 0 is
    // duplex and 1 is simplex, wherever the list puts them.
    const std::string side = ComboGetText(IDC_SOREL_SIDE, m_sideIndex);
    if (side == kDuplex) {
        choice.sideIndex = 0;
    } else if (side == kSimplex) {
        choice.sideIndex = 1;
    } else {
        MessageBox("invalid side");
        return;
    }
    if (m_resolutionIndex < 0) {
        MessageBox("select resolution");
        return;
    }
    if (m_resolutionIndex >= int(std::size(kResolutions))) {
        MessageBox("invalid resolution");
        return;
    }
    choice.resolution = kResolutions[m_resolutionIndex];
    CScanningDialog scanning(m_scanner, choice, this);
    scanning.DoModal();
}

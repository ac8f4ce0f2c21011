#include "Shell/Ui/MainDialog.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "Calibration/Ui/AdjustmentDialog.h"
#include "Calibration/Ui/StoredTableWarning.h"
#include "Diagnostics/Ui/AdConverterDialog.h"
#include "Diagnostics/Ui/ChangeCounterDialog.h"
#include "Diagnostics/Ui/CheckDeviceDialog.h"
#include "Diagnostics/Ui/CmosMonitorDialog.h"
#include "Diagnostics/Ui/DconCheckDialog.h"
#include "Diagnostics/Ui/HardwareDialog.h"
#include "Diagnostics/Ui/ImprinterRegistDialog.h"
#include "Diagnostics/Ui/ScannerConfigDialog.h"
#include "Diagnostics/Ui/SerialNumberDialog.h"
#include "Diagnostics/Ui/TestDialog.h"
#include "Firmware/Ui/FirmLoadDialog.h"
#include "Imaging/Ui/TestScanDialog.h"
#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/CounterTemplates.h"
#include "Resources/DiagnosticTemplates.h"
#include "Resources/FirmwareTemplates.h"
#include "Resources/MonitorTemplates.h"
#include "Resources/ShellTemplates.h"
#include "Shell/Ui/AboutDialog.h"

#include <chrono>

namespace {

// The controls that only ADMIN gets, in the order they are shown.
constexpr int kAdminControls[] = {IDC_TEST,  IDC_TEST_SCAN, IDC_ALL_ADJUSTMENT, IDC_CMOS_MONITOR,
                                  IDC_ADCON, IDC_HARDWARE,  IDC_INFRARED_LIGHT};
// FACTORY and ADMIN.
constexpr int kFactoryControls[] = {IDC_CLEAR, IDC_INITIALIZE, IDC_SERIAL_NO};

} // namespace

CMainDialog::CMainDialog(CScanner& scanner, records::OperationRecorder& recorder, int userLevel,
                         Dialog* parent)
    : Dialog(kMainDialogTemplate, parent), m_scanner(scanner), m_recorder(recorder), m_userLevel(userLevel)
{
}

bool CMainDialog::OnInitDialog()
{
    ShowLevelControls();
    TranslateWindow();

    const char* about = LoadShellString(IDS_ABOUTBOX);
    const std::string aboutText = Translate(about ? about : "Undefined String : IDS_ABOUTBOX");
    if (!aboutText.empty()) {
        AppendSysMenuSeparator();
        AppendSysMenuItem(IDM_ABOUTBOX, aboutText);
    }
    SetIcon(IDR_MAINFRAME);
    AddAccelerator("F1", IDC_ALL_ADJUSTMENT);

    RefreshStatus();
    // A write-back that stopped part-way leaves a table the scanner cannot use whole.
    WarnAboutStoredAdjustmentTable(*this, m_scanner);
    return true;
}

void CMainDialog::ShowLevelControls()
{
    // The level tests overlap on purpose of the lists: level 5 passes this one and the next and
    // gets both lists, level 4 gets only the factory list, and level 2 gets neither and keeps the
    // template's state.
    if (m_userLevel == 5) {
        for (int id : kAdminControls) {
            // An id that has no control in this dialog is passed over.
            if (!HasItem(id))
                continue;
            ShowItem(id, true);
            EnableItem(id, true);
        }
    }
    if (m_userLevel > 3) {
        for (int id : kFactoryControls) {
            EnableItem(id, true);
            ShowItem(id, true);
        }
    }
    if (m_userLevel == 4) {
        // FACTORY has no buttons below "&Initialize": it reaches down to the bottom of
        // "&Firm Load...".
        ItemRect initialize = GetItemRect(IDC_INITIALIZE);
        const ItemRect firmLoad = GetItemRect(IDC_FIRM_LOAD);
        // The new height is the bottom of the lower button minus the top of the upper one: with
        // tops at 100 and 150 and a lower height of 14, it is 150 + 14 - 100 = 64.
        initialize.cy = firmLoad.y + firmLoad.cy - initialize.y;
        MoveItem(IDC_INITIALIZE, initialize);
    }
}

std::string CMainDialog::StatusLine(const std::string& identification, const std::string& serial)
{
    // An empty serial number still leaves the label in place, so the line then ends in "Serial No
    // : ".
    return identification + "        " + "Serial No : " + serial;
}

void CMainDialog::RefreshStatus()
{
    uint32_t count = 0; // unsigned 32-bit, as the scanner keeps it
    std::string serial;
    // A scanner lost after a restart says so; "&Reselect" of the Test dialog reopens it.
    if (!m_scanner.Connected()) {
        SetItemText(IDC_TOTAL_COUNT, "0");
        SetItemText(IDC_STATUS_LINE, Translate("The scanner is not connected."));
        return;
    }
    if (!m_scanner.DownloadMode()) {
        try {
            count = m_scanner.ReadTotalCount();
            serial = m_scanner.ReadSerialNumber();
        } catch (const CCmdError&) {
            // show what could be read
        }
    }
    SetItemText(IDC_TOTAL_COUNT, std::to_string(count));
    SetItemText(IDC_STATUS_LINE, StatusLine(m_scanner.IdentificationText(), serial));
}

bool CMainDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_CLOSE:
        m_scanner.SaveCalibrationSettings();
        EndDialog(IDOK);
        return true;
    case IDC_ABOUT:
        OpenAbout();
        return true;
    case IDC_CHANGE:
        OpenChangeCounter();
        RefreshStatus();
        return true;
    case IDC_SERIAL_NO:
        OpenSerialNumber();
        RefreshStatus();
        return true;
    case IDC_CLEAR:
        ClearCounters();
        RefreshStatus();
        return true;
    case IDC_INITIALIZE:
        Initialize();
        RefreshStatus();
        return true;
    case IDC_FIRM_LOAD: {
        CFirmLoadDialog dialog(m_scanner, m_recorder, this);
        ShowModalTranslated(dialog, IDD_FIRM_LOAD);
        RefreshStatus();
        return true;
    }
    case IDC_ALL_ADJUSTMENT:
        RunAdjustmentSequence(m_scanner, m_recorder, this,
                              {.sensor = true, .registration = true, .doubleFeed = true});
        RefreshStatus();
        return true;
    case IDC_ANAPRO_ADJUSTMENT:
        RunAdjustmentSequence(m_scanner, m_recorder, this, {.sensor = true});
        RefreshStatus();
        return true;
    case IDC_REGISTRATION_ADJUSTMENT:
        RunAdjustmentSequence(m_scanner, m_recorder, this, {.registration = true});
        RefreshStatus();
        return true;
    case IDC_DFD_ADJUSTMENT:
        RunAdjustmentSequence(m_scanner, m_recorder, this, {.doubleFeed = true});
        RefreshStatus();
        return true;
    case IDC_DCON_CHECK:
        OpenDconCheck();
        return true;
    case IDC_HARDWARE:
        OpenHardware();
        return true;
    case IDC_TEST:
        OpenTest();
        return true;
    case IDC_CHECK_DEVICE:
        OpenCheckDevice();
        return true;
    case IDC_IMPRINT_REGISTRATION:
        OpenImprinterRegist();
        return true;
    case IDC_CMOS_MONITOR: {
        CCmosMonitorDialog dialog(m_scanner, m_recorder, this);
        ShowModalTranslated(dialog, IDD_CMOS_MONITOR);
        return true;
    }
    case IDC_ADCON: {
        CAdConverterDialog dialog(m_scanner, this);
        ShowModalTranslated(dialog, IDD_AD_CONVERTER);
        return true;
    }
    case IDC_INFRARED_LIGHT: {
        CScannerConfigDialog dialog(m_scanner, m_recorder, this);
        ShowModalTranslated(dialog, IDD_SCANNER_CONFIG);
        return true;
    }
    case IDC_TEST_SCAN: {
        CTestScanDialog dialog(m_scanner, this);
        ShowModalTranslated(dialog, IDD_TEST_SCAN);
        return true;
    }
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CMainDialog::OnSysCommand(int commandId)
{
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing: 0x0013 becomes 0x0010. IDM_ABOUTBOX must therefore have those bits clear, or it
    // would never match.
    if ((commandId & 0xFFF0) == IDM_ABOUTBOX)
        OpenAbout();
    else
        Dialog::OnSysCommand(commandId);
}

void CMainDialog::OnDeviceChange(const DeviceChange& change)
{
    // Device nodes changed: give the device time to settle before anything else runs.
    if (change.eventType == DBT_DEVNODES_CHANGED)
        m_scanner.Clock().SleepFor(std::chrono::milliseconds(1500));
}

void CMainDialog::OpenAbout()
{
    CAboutDialog about(this);
    ShowModalTranslated(about, IDD_ABOUTBOX);
}

void CMainDialog::OpenChangeCounter()
{
    CChangeCounterDialog dialog(m_scanner, m_recorder, this);
    ShowModalTranslated(dialog, IDD_CHANGE_COUNTER);
}

void CMainDialog::OpenSerialNumber()
{
    CSerialNumberDialog dialog(m_scanner, m_recorder, this);
    ShowModalTranslated(dialog, IDD_SERIAL_NUMBER);
}

void CMainDialog::OpenDconCheck()
{
    CDconCheckDialog dialog(m_scanner, m_recorder, m_userLevel, this);
    ShowModalTranslated(dialog, IDD_DCON_CHECK);
}

void CMainDialog::OpenHardware()
{
    CHardwareDialog dialog(m_scanner, m_recorder, this);
    ShowModalTranslated(dialog, IDD_HARDWARE);
}

void CMainDialog::OpenTest()
{
    CTestDialog dialog(m_scanner, this);
    ShowModalTranslated(dialog, IDD_TEST);
}

void CMainDialog::OpenCheckDevice()
{
    CCheckDeviceDialog dialog(m_scanner, this);
    ShowModalTranslated(dialog, IDD_CHECK_DEVICE);
}

void CMainDialog::OpenImprinterRegist()
{
    CImprinterRegistDialog dialog(m_scanner, m_recorder, this);
    ShowModalTranslated(dialog, IDD_IMPRINTER_REGIST);
}

void CMainDialog::ClearCounters()
{
    records::OperationReport report = records::OperationReport::Begin("counters", {"--clear"});
    const std::optional<CCmdError> error =
        RunInWaitDialog(this, Translate("Wait..."), [this]() -> std::optional<CCmdError> {
            m_scanner.ClearCounters();
            return std::nullopt;
        });
    // a command error is dropped: the refreshed count shows what happened, the record says it
    m_recorder.Record(error ? report.End(records::Outcome::Failed, error->ErrorText())
                            : report.End(records::Outcome::Passed, {}, R"({"cleared":true})"));
}

void CMainDialog::Initialize()
{
    records::OperationReport report = records::OperationReport::Begin("initialize");
    try {
        m_scanner.InitializeCommand();
        m_scanner.ClearCounters();
        m_recorder.Record(
            report.End(records::Outcome::Passed, {}, R"({"initialized":true,"counters_cleared":true})"));
    } catch (const CCmdError& error) {
        // the refreshed status shows what could be read; the record says what happened
        m_recorder.Record(report.End(records::Outcome::Failed, error.ErrorText()));
    }
}

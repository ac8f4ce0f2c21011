#include "Diagnostics/Ui/AdConverterDialog.h"

#include "Calibration/Scanner.h"
#include "Resources/MonitorTemplates.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

constexpr int kMinCount = 1;
constexpr int kMaxCount = 30;

// The edit's text as a signed number the way the C library reads one; 0 for no number.
int SignedValue(const std::string& text)
{
    return int(std::strtol(text.c_str(), nullptr, 10));
}

// The display of every AD monitor of the process.
std::mutex& DisplayLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

CAdConverterDialog::CAdConverterDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kAdConverterTemplate, parent), m_scanner(scanner)
{
}

CAdConverterDialog::~CAdConverterDialog()
{
    DestroyWindow();
}

bool CAdConverterDialog::OnInitDialog()
{
    const std::string section = GetWindowText(); // before translation
    TranslateWindow();
    ReadProfileInt(m_count, section, "Chata Count", 1);
    // A kept count outside the edit's range (the settings file edited by hand) would keep
    // every channel blank, or average over minutes: the default takes its place.
    if (m_count.m_value < kMinCount || m_count.m_value > kMaxCount)
        m_count.m_value = 1;
    SetUpDownRange(IDC_AD_AVERAGE_SPIN, kMinCount, kMaxCount);
    SetItemText(IDC_AD_AVERAGE, std::to_string(m_count.m_value));
    SetTimer(kTimerId, kTimerMs);
    return true;
}

void CAdConverterDialog::OnTimer(int timerId)
{
    if (timerId != kTimerId) {
        Dialog::OnTimer(timerId);
        return;
    }
    ByteBuffer block(AdHistory::kChannels);
    try {
        m_scanner.ReadAdValues(block);
    } catch (const CCmdError&) {
        return; // the history stays as it stood
    }
    AdHistory::Reading reading{};
    for (int k = 0; k < AdHistory::kChannels; ++k)
        reading[size_t(k)] = uint8_t(block.GetByte(k));
    m_history.Append(reading, m_count.m_value);
    Display();
}

void CAdConverterDialog::Display()
{
    std::lock_guard<std::mutex> lock(DisplayLock());
    AdHistory::Reading averages{};
    if (!m_history.Averages(averages))
        return;
    for (int k = 0; k < AdHistory::kChannels; ++k) {
        char text[8];
        std::snprintf(text, sizeof text, "%02Xh", averages[size_t(k)]);
        // Only a label that changes is set, so the others do not flicker.
        if (GetItemText(IDC_AD_FIRST_VALUE + k) != text)
            SetItemText(IDC_AD_FIRST_VALUE + k, text);
    }
}

bool CAdConverterDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_AD_AVERAGE:
        if (code == Notify::kEditChange)
            CountEdited();
        return true;
    case IDC_AD_DFD_ADJ:
        ToggleAdjustMode();
        return true;
    case IDC_AD_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

void CAdConverterDialog::CountEdited()
{
    const int value = SignedValue(GetItemText(IDC_AD_AVERAGE));
    if (GetItemModify(IDC_AD_AVERAGE) && (value < kMinCount || value > kMaxCount)) {
        SetItemText(IDC_AD_AVERAGE, std::to_string(m_count.m_value)); // the typed text goes
        return;
    }
    m_count.m_value = value;
}

void CAdConverterDialog::OnScroll(int id, int position)
{
    if (id == IDC_AD_AVERAGE_SPIN) {
        m_count.m_value = position;
        return;
    }
    Dialog::OnScroll(id, position);
}

void CAdConverterDialog::ToggleAdjustMode()
{
    try {
        m_scanner.SetDfdAdjustMode(!m_adjustMode);
    } catch (const CCmdError&) {
        CheckItem(IDC_AD_DFD_ADJ, m_adjustMode); // the click changed nothing
        return;
    }
    m_adjustMode = !m_adjustMode;
    CheckItem(IDC_AD_DFD_ADJ, m_adjustMode);
}

void CAdConverterDialog::OnDestroy()
{
    KillTimer(kTimerId);
    WriteBackInt(m_count);
    if (m_adjustMode) {
        try {
            m_scanner.SetDfdAdjustMode(false);
            m_adjustMode = false;
        } catch (const CCmdError&) {
        }
    }
}

#include "Diagnostics/Ui/CheckDeviceDialog.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "Calibration/Scanner.h"
#include "Diagnostics/ComponentList.h"
#include "Resources/DiagnosticTemplates.h"

namespace {
constexpr const char* kImprinterUnit = "IMPRINTER";
} // namespace

CCheckDeviceDialog::CCheckDeviceDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kCheckDeviceTemplate, parent), m_scanner(scanner)
{
}

bool CCheckDeviceDialog::OnInitDialog()
{
    TranslateWindow();
    const int width = ListClientWidth(IDC_DEVICE_LIST);
    ListInsertColumn(IDC_DEVICE_LIST, 0, Translate("Device"), width / 2);
    ListInsertColumn(IDC_DEVICE_LIST, 1, Translate("Version"), width - width / 2);
    for (const ComponentEntry& entry : ReadComponentList(m_scanner)) {
        LogPrintf("DeviceName = %s\n", entry.name.c_str());
        LogPrintf("Version = %s\n", entry.version.c_str());
        const int row = ListInsertRow(IDC_DEVICE_LIST, -1, entry.name);
        ListSetCell(IDC_DEVICE_LIST, row, 1, entry.version);
    }
    return true;
}

bool CCheckDeviceDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_IMPRINTER_CHECK: {
        CCheckImprinterDialog dialog(m_scanner, this);
        ShowModalTranslated(dialog, IDD_CHECK_IMPRINTER);
        return true;
    }
    case IDC_DEVICE_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

CCheckImprinterDialog::CCheckImprinterDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kCheckImprinterTemplate, parent), m_scanner(scanner)
{
}

bool CCheckImprinterDialog::OnInitDialog()
{
    TranslateWindow();
    // The version row shows the imprinter unit's version, when the scanner lists one.
    bool versionKnown = false;
    for (const ComponentEntry& entry : ReadComponentList(m_scanner)) {
        if (entry.name == kImprinterUnit) {
            SetItemText(IDC_IMPRINTER_VERSION, entry.version);
            versionKnown = true;
        }
    }
    ShowItem(IDC_IMPRINTER_VERSION_LABEL, versionKnown);
    ShowItem(IDC_IMPRINTER_VERSION, versionKnown);
    Poll();
    SetTimer(kTimerId, kPollMs);
    return true;
}

void CCheckImprinterDialog::Poll()
{
    ImprinterStatus status;
    try {
        status = m_scanner.ReadImprinterStatus();
    } catch (const CCmdError&) {
        // Nothing is known while the imprinter does not answer: what was shown before
        // must not stand.
        if (m_shown) {
            SetItemText(IDC_IMPRINTER_HEAD, "");
            SetItemText(IDC_IMPRINTER_16V, "");
            m_shown.reset();
        }
        SetItemImageResource(IDC_IMPRINTER_HEAD_DOT, IDB_STATUS_OFF);
        SetItemImageResource(IDC_IMPRINTER_16V_DOT, IDB_STATUS_OFF);
        return;
    }
    if (!m_shown || !(*m_shown == status.raw)) {
        SetItemText(IDC_IMPRINTER_HEAD, Translate(status.headDetected ? "Detected" : "Not Detected"));
        SetItemText(IDC_IMPRINTER_16V, Translate(status.flag16V ? "ON" : "OFF"));
        m_shown = status.raw;
    }
    SetItemImageResource(IDC_IMPRINTER_HEAD_DOT, status.headDetected ? IDB_STATUS_ON : IDB_STATUS_OFF);
    SetItemImageResource(IDC_IMPRINTER_16V_DOT, status.flag16V ? IDB_STATUS_ON : IDB_STATUS_OFF);
}

void CCheckImprinterDialog::OnTimer(int timerId)
{
    if (timerId == kTimerId)
        Poll();
    else
        Dialog::OnTimer(timerId);
}

bool CCheckImprinterDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_IMPRINTER_DISCHARGE:
        try {
            m_scanner.ImprinterDischarge(kDischargeCount);
        } catch (const CCmdError&) {
            // the status shows why
        }
        return true;
    case IDC_IMPRINTER_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

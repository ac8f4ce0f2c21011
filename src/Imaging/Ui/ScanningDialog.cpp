/*
 * Runs a test scan on a worker thread behind a modal window and reports its progress there.
 * OnInitDialog() starts ScanThread(), which prepares, starts and reads the scan and posts
 * progress, success or failure; OnUserMessage() handles these and joins the thread. The atomic
 * m_scanning is shared by both sides and gates the close handlers. A finished and a failed scan
 * both end with result 1, so a caller tells them apart by Failure().
 */
#include "Imaging/Ui/ScanningDialog.h"

#include "Calibration/Scanner.h"
#include "DeviceLink/CmdError.h"
#include "Resources/MonitorTemplates.h"

#include <memory>
#include <system_error>

CScanningDialog::CScanningDialog(CScanner& scanner, TestScanChoice choice, Dialog* parent)
    : Dialog(kScanningTemplate, parent), m_scanner(scanner), m_choice(std::move(choice))
{
}

CScanningDialog::~CScanningDialog()
{
    // A window closed by force (not by the dialog itself) still waits for the scan.
    if (m_thread.joinable())
        m_thread.join();
    DestroyWindow();
}

bool CScanningDialog::OnInitDialog()
{
    SetItemText(IDC_SCANNING_RESOLUTION, std::to_string(m_choice.resolution));
    SetItemText(IDC_SCANNING_SIDE, m_choice.SideText());
    SetItemText(IDC_SCANNING_COLOUR, m_choice.ColourText());
    SetItemText(IDC_SCANNING_MESSAGE, std::string("Scanning..."));
    // Set before the thread starts, or a scan that ended at once could have its false overwritten
    // by this true.
    m_scanning = true;
    try {
        m_thread = std::thread([this] { ScanThread(); });
    } catch (const std::system_error&) {
        m_scanning = false;
        EndDialog(kNoThread);
        return true;
    }
    EnableItem(IDC_SCANNING_CLOSE, false);
    return true;
}

void CScanningDialog::ScanThread()
{
    // Only the posted messages reach the dialog; they are dropped when it is gone.
    try {
        const uint64_t expected = [&] {
            TestScan::Prepare(m_scanner, m_choice);
            return TestScan::ExpectedBytes(m_scanner);
        }();
        TestScan::Start(m_scanner);
        // The rows go into the file as the pieces arrive, not the pieces into a list.
        TestScan::ScanBitmap bitmap(m_scanner, m_choice);
        TestScan::Read(m_scanner, bitmap, [this, expected](uint64_t bytes) {
            PostToDialog(kProgress, int64_t(bytes), int64_t(expected));
        });
        bitmap.Finish();
        // Cleared before the message is posted, so the dialog is already free to close when it
        // handles it.
        m_scanning = false;
        PostToDialog(kScanDone);
    } catch (const CCmdError& error) {
        // The text is copied out of the exception, which dies with this handler, into a shared
        // string that the posted function keeps alive. m_failure itself is written only there.
        auto text = std::make_shared<std::string>(error.ErrorText());
        m_scanning = false;
        PostToDialog([this, text] {
            m_failure = *text;
            SetItemText(IDC_SCANNING_MESSAGE, *text);
            OnUserMessage(kScanFailed, 0, 0);
        });
    }
}

void CScanningDialog::OnUserMessage(int message, int64_t wParam, int64_t lParam)
{
    switch (message) {
    case kProgress: {
        // Both figures are cut down to whole KB: 1,500,000 of 3,000,000 bytes shows as 1464 / 2929
        // KB.
        const uint64_t kb = uint64_t(wParam) / 1024;
        const uint64_t of = uint64_t(lParam) / 1024;
        SetItemText(IDC_SCANNING_MESSAGE, std::string("Scanning...") + "\r\n" + std::to_string(kb) + " / " +
                                              std::to_string(of) + " KB");
        break;
    }
    case kScanDone:
        if (m_thread.joinable())
            m_thread.join();
        EndDialog(1);
        break;
    case kScanFailed:
        if (m_thread.joinable())
            m_thread.join();
        EnableItem(IDC_SCANNING_CLOSE, true);
        SetFocusItem(IDC_SCANNING_CLOSE);
        break;
    default:
        Dialog::OnUserMessage(message, wParam, lParam);
    }
}

bool CScanningDialog::OnCommand(int id, int code)
{
    if (id == IDC_SCANNING_CLOSE) {
        if (!m_scanning)
            EndDialog(1);
        return true;
    }
    return Dialog::OnCommand(id, code);
}

// Escape, Enter and the close box end the dialog only once the scan has ended.
void CScanningDialog::OnCancel()
{
    if (!m_scanning)
        EndDialog(1);
}

void CScanningDialog::OnOK()
{
    if (!m_scanning)
        EndDialog(1);
}

void CScanningDialog::OnClose()
{
    if (!m_scanning)
        EndDialog(1);
}

#include "Firmware/Ui/FirmLoadDialog.h"

#include "Base/Language.h"
#include "Firmware/FirmwareLoadJson.h"
#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/FirmwareTemplates.h"
#include "Scanner/MessageQueue.h"
#include "Scanner/ScannerCommands.h"

namespace {

std::string Counter(int32_t done, int32_t total)
{
    return std::to_string(done) + " / " + std::to_string(total);
}

} // namespace

CFirmLoadDialog::CFirmLoadDialog(CScannerCommands& scanner, records::OperationRecorder& recorder,
                                 Dialog* parent, FirmwareLoadTimes times)
    : Dialog(kFirmLoadTemplate, parent), m_scanner(scanner), m_recorder(recorder), m_times(times)
{
}

CFirmLoadDialog::~CFirmLoadDialog()
{
    // Called while this class's part still exists, so virtual calls made from here reach its
    // overrides; from the base destructor they would not.
    DestroyWindow();
}

bool CFirmLoadDialog::OnInitDialog()
{
    // The caption before translation names the settings' section.
    m_section = Template()->title;
    ReadProfileInt(m_autoReset, m_section, "AutoReset", 0);
    ReadProfileString(m_lastFile, m_section, "LastFile", "");
    TranslateWindow();

    const std::string path = GetOpenFileName(this, Translate("MOT File(*.MOT)|*.mot|All Files(*.*)|*.*||"),
                                             m_lastFile.m_value, "MOT");
    if (path.empty()) {
        EndDialog(IDCANCEL);
        return true;
    }
    m_path = path;
    m_lastFile.m_value = path;
    WriteBackString(m_lastFile);
    m_lastFile.m_valueAsRead = path;

    // The whole file is read before the scanner is touched: a file that cannot be loaded
    // leaves the scanner as it is (and leaves no record: nothing was done to it).
    const CFlashMap& map = m_scanner.FlashMap().IsEmpty() ? CFlashMap::Standard() : m_scanner.FlashMap();
    if (const std::optional<FirmwareLoadReport> problem = CheckFirmwareFile(m_path, map)) {
        m_report = *problem;
        MessageBox(problem->message, problem->caption);
        EndDialog(IDCANCEL);
        return true;
    }
    m_record = records::OperationReport::Begin("firmware-load", {path});
    m_recordValues = {{"file", path}, {"dry_run", false}};
    if (m_autoReset.m_value != 0)
        m_record->arguments.push_back("--auto-reset");

    if (!m_scanner.DownloadMode() && !EnterDownloadMode())
        return true;

    m_running = true;
    m_written = m_compared = 0;
    m_load = std::make_unique<CFirmwareLoad>(m_scanner, m_path, m_times);
    m_load->Start();
    SetTimer(kTimerId, kTimerPeriodMs);
    SetItemText(IDC_FIRM_WRITE_STATUS, "");
    if (m_autoReset.m_value != 0)
        CheckItem(IDC_FIRM_AUTO_RESET, true);
    return true;
}

std::optional<CCmdError> CFirmLoadDialog::WaitForRestart(bool boot, std::atomic<bool>& stop)
{
    // The box stays up until the scanner answers, which can take longer than the wait.
    // Escape ends the wait and the reconnect attempts at once.
    CScannerCommands& scanner = m_scanner;
    const FirmwareLoadTimes times = m_times;
    return RunInWaitDialog(
        this, Translate("Wait..."),
        [boot, times, &stop, &scanner]() -> std::optional<CCmdError> {
            const auto stopped = [&stop] { return stop.load(); };
            if (boot)
                SwitchToDownloadMode(scanner, times, stopped);
            else
                RestartIntoMainFirmware(scanner, times, stopped);
            return std::nullopt;
        },
        stop);
}

bool CFirmLoadDialog::EnterDownloadMode()
{
    std::atomic<bool> stop{false};
    if (const std::optional<CCmdError> error = WaitForRestart(true, stop)) {
        const std::string message =
            stop.load() ? error->ErrorText() + "\n" + Translate("Nothing was written.") + " " +
                              Translate("The scanner may be left in its boot program: restart it.")
                        : error->ErrorText();
        if (m_record) {
            m_recordValues["result"] = stop.load() ? "stopped" : "failed";
            m_record->End(stop.load() ? records::Outcome::Stopped : records::Outcome::Failed, message);
            m_recordEnded = true;
        }
        MessageBox(message);
        EndDialog(IDCANCEL);
        return false;
    }
    return true;
}

bool CFirmLoadDialog::OnCommand(int id, int code)
{
    if (id == IDC_FIRM_AUTO_RESET) {
        // Stored at each click, since OnDestroy decides on the restart from m_autoReset and not
        // from the check box.
        m_autoReset.m_value = IsItemChecked(IDC_FIRM_AUTO_RESET) ? 1 : 0;
        return true;
    }
    return Dialog::OnCommand(id, code);
}

// Enter and Escape do nothing while the load runs.
void CFirmLoadDialog::OnOK()
{
    if (!m_load)
        Dialog::OnOK();
}

void CFirmLoadDialog::OnCancel()
{
    if (!m_load)
        Dialog::OnCancel();
}

// Takes everything waiting in the queue. Byte items carry increments, not totals: two items of 256
// move the bar to 512. The bars follow each item, but the count texts are set once per call, and
// only if their number changed.
void CFirmLoadDialog::DrainDisplayQueue()
{
    using namespace FirmwareLoadCode;
    const int32_t written = m_written;
    const int32_t compared = m_compared;
    while (auto item = m_load->DisplayQueue().Pop()) {
        if (item->Kind() == MessageKind::End) {
            // Only marks the end; the loop still empties the queue, and OnTimer finishes the load.
            m_running = false;
        } else if (auto text = ItemCast<TextItem>(item)) {
            SetItemText(text->Target() == kCompareStatus ? IDC_FIRM_COMPARE_STATUS : IDC_FIRM_WRITE_STATUS,
                        text->Text());
        } else if (auto pair = ItemCast<PairItem>(item)) {
            if (pair->Id() == kWrittenBytes) {
                m_written += pair->Value();
                SetProgressPos(IDC_FIRM_WRITE_BAR, m_written);
            } else if (pair->Id() == kComparedBytes) {
                m_compared += pair->Value();
                SetProgressPos(IDC_FIRM_COMPARE_BAR, m_compared);
            } else if (pair->Id() == kSetTotal) {
                m_total = pair->Value();
                // A range of 0 to 0 shows an empty bar (Qt would animate it as busy).
                SetProgressRange(IDC_FIRM_WRITE_BAR, 0, m_total > 0 ? m_total : 1);
                SetProgressRange(IDC_FIRM_COMPARE_BAR, 0, m_total > 0 ? m_total : 1);
            }
        }
    }
    if (m_written != written)
        SetItemText(IDC_FIRM_WRITE_COUNT, Counter(m_written, m_total));
    if (m_compared != compared)
        SetItemText(IDC_FIRM_COMPARE_COUNT, Counter(m_compared, m_total));
}

void CFirmLoadDialog::OnTimer(int timerId)
{
    if (timerId != kTimerId) {
        Dialog::OnTimer(timerId);
        return;
    }
    if (!m_load)
        return;
    if (m_running)
        DrainDisplayQueue();
    // Both conditions are needed: the End item shows that the display messages before it have been
    // handled, Ended() that the load itself is over. If the second comes later, a following tick
    // finishes.
    if (!m_running && m_load->Ended())
        FinishLoad();
}

void CFirmLoadDialog::FinishLoad()
{
    KillTimer(kTimerId);
    m_load->Join();
    const int result = m_load->Result();
    const std::optional<CCmdError> writerError = m_load->WriterError();
    m_report = m_load->Report();
    m_load.reset();
    m_succeeded = m_report.Succeeded();
    if (m_record)
        m_recordValues.update(FirmwareLoadJson(m_report));
    if (result != 0) {
        if (m_record) {
            m_record->End(m_succeeded ? records::Outcome::Passed : records::Outcome::Failed);
            m_recordEnded = true;
        }
        EndDialog(IDOK);
        return;
    }
    std::string message = writerError ? writerError->ErrorText() : m_report.message;
    if (m_report.FlashChanged())
        message += "\n\n" + Translate("The scanner's flash does not hold the file's data. Load the firmware "
                                      "again before the scanner is restarted.");
    if (m_record) {
        m_record->End(m_report.outcome == FirmwareLoadOutcome::Cancelled ? records::Outcome::Stopped
                                                                         : records::Outcome::Failed,
                      message.empty() ? "the firmware load failed" : message);
        m_recordEnded = true;
    }
    if (!message.empty())
        MessageBox(message, m_report.caption);
    EndDialog(IDCANCEL);
}

void CFirmLoadDialog::OnDestroy()
{
    // A dialog closed while the load runs (only the program's end can do that) waits for it.
    m_load.reset();
    if (m_succeeded && m_autoReset.m_value != 0) {
        std::atomic<bool> stop{false};
        if (const std::optional<CCmdError> error = WaitForRestart(false, stop)) {
            // The firmware is loaded; the restart is told, and kept in the record.
            m_recordValues["reset"] = {{"done", false}, {"error", error->ErrorText()}};
            if (m_record)
                m_record->message = error->ErrorText();
            MessageBox(error->ErrorText());
        } else {
            m_recordValues["reset"] = {{"done", true}};
        }
    }
    if (m_record) {
        if (!m_recordEnded) // the dialog closed while the load ran (only the program's end does that)
            m_record->End(records::Outcome::Failed, "the program ended before the load");
        m_record->measured = m_recordValues.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        m_recorder.Record(*m_record);
    }
    m_record.reset();
    WriteBackInt(m_autoReset);
    m_autoReset.m_valueAsRead = m_autoReset.m_value;
}

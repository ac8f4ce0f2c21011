#include "Calibration/Ui/AdjustmentDialog.h"

#include "Base/Language.h"
#include "Calibration/CalibrationCertificate.h"
#include "Calibration/CalibrationJson.h"
#include "Platform/Ui/UiServices.h"
#include "Resources/CalibrationTemplates.h"

// What the engine sees of the window.
class CAdjustmentDialog::Window : public AdjustmentRunUi {
public:
    explicit Window(CAdjustmentDialog& dialog) : m_dialog(dialog) {}

    void PostMessage(int message, int64_t wParam) override { m_dialog.PostToDialog(message, wParam, 0); }
    void PostCall(std::function<void()> call) override { m_dialog.PostToDialog(std::move(call)); }
    RunAnswer MessageBox(const std::string& text, RunBox buttons) override
    {
        const uint32_t type = buttons == RunBox::OkCancel      ? MB_OKCANCEL
                              : buttons == RunBox::RetryCancel ? MB_RETRYCANCEL | MB_ICONWARNING
                                                               : MB_OK;
        const int answer = ::MessageBox(&m_dialog, text, kProgramCaption, type);
        return answer == IDOK ? RunAnswer::Ok : answer == IDRETRY ? RunAnswer::Retry : RunAnswer::Cancel;
    }
    void SetTimer(int id, int periodMs) override { m_dialog.SetTimer(id, periodMs); }
    void KillTimer(int id) override { m_dialog.KillTimer(id); }
    void SetProgressText(const std::string& text) override
    {
        m_dialog.SetItemText(IDC_ADJUST_PROGRESS, text);
    }
    void ShowBusy(bool busy) override
    {
        m_dialog.EnableItem(IDC_ADJUST_PROGRESS, !busy);
        m_dialog.ShowItem(IDC_ADJUST_PROGRESS, !busy);
        m_dialog.EnableItem(IDC_ADJUST_BUSY, busy);
        m_dialog.ShowItem(IDC_ADJUST_BUSY, busy);
    }
    void EndRun(int result) override { m_dialog.EndDialog(result); }

private:
    CAdjustmentDialog& m_dialog;
};

// The engine is given *m_window, so the window object must exist first. The members are built in
// the order the class declares them, whatever the order here, so m_window has to stay declared
// before m_engine.
CAdjustmentDialog::CAdjustmentDialog(CScanner& scanner, Dialog* parent, SequenceLimits limits)
    : Dialog(kAdjustmentTemplate, parent), m_window(std::make_unique<Window>(*this)),
      m_engine(scanner, *m_window, limits)
{
}

CAdjustmentDialog::~CAdjustmentDialog()
{
    // Called here rather than left to the base class: during the base destructor OnDestroy would
    // no longer reach this class, and m_engine would already be gone.
    DestroyWindow();
}

bool CAdjustmentDialog::OnInitDialog()
{
    // Without a worker the window stays open with nothing to do; the user closes it.
    m_engine.Start();
    return true;
}

void CAdjustmentDialog::OnTimer(int timerId)
{
    m_engine.OnTimer(timerId);
}

void CAdjustmentDialog::OnUserMessage(int message, int64_t wParam, int64_t)
{
    m_engine.OnMessage(message, wParam);
}

void CAdjustmentDialog::OnDeviceChange(const DeviceChange& change)
{
    m_engine.OnDeviceChange(change.eventType, change.internalName);
}

void CAdjustmentDialog::OnCancel()
{
    if (!m_engine.Running()) {
        EndDialog(IDCANCEL);
        return;
    }
    // The dialog stays open after the request; the engine closes it through EndRun.
    m_engine.RequestStop();
    SetItemText(IDC_ADJUST_PROGRESS, Translate("Stopping at the next safe point..."));
}

void CAdjustmentDialog::OnDestroy()
{
    // Waits for the engine before the window goes, since the engine still uses it.
    m_engine.Join();
}

namespace {

std::optional<SequenceLimits>& LimitsForWindows()
{
    static std::optional<SequenceLimits> limits;
    return limits;
}

} // namespace

void SetAdjustmentLimitsForWindows(std::optional<SequenceLimits> limits)
{
    LimitsForWindows() = limits;
}

namespace {

// The command line's stage for the sequence of these flags.
std::string SequenceStage(const SequenceFlags& flags)
{
    if (flags.sensor)
        return flags.registration || flags.doubleFeed ? "all" : "full";
    return flags.registration ? "regist" : "dfd";
}

// The record of a sequence as the engine left it.
records::OperationReport SequenceReport(const AdjustmentSequence& engine, const std::string& stage,
                                        records::OperationReport report)
{
    const SequenceRecord& record = engine.Record();
    const CalibrationRecord& sensor = engine.SensorRecord();
    const bool sensorOnly = stage == "full";
    const records::Outcome outcome = record.stopped    ? records::Outcome::Stopped
                                     : record.Passed() ? records::Outcome::Passed
                                                       : records::Outcome::Failed;
    std::string message = record.Passed() ? std::string() : record.Failure();
    if (message.empty() && !record.Passed())
        message = record.result < 0 ? "the adjustment did not start" : "the adjustment did not pass";
    // The values as the command line's "calibrate STAGE --json" gives them: the sensor part
    // alone as a sensor calibration.
    const nlohmann::json values =
        sensorOnly ? CalibrationJson(sensor, stage) : SequenceJson(record, sensor, stage);
    report.End(outcome, message, values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    report.certificate =
        sensorOnly ? CalibrationCertificateHtml(sensor) : CalibrationCertificateHtml(record, sensor);
    return report;
}

} // namespace

int RunAdjustmentSequence(CScanner& scanner, records::OperationRecorder& recorder, Dialog* owner,
                          const SequenceFlags& flags)
{
    const std::string stage = SequenceStage(flags);
    std::vector<std::string> arguments = {stage};
    if (flags.film)
        arguments.push_back("--film");
    records::OperationReport report = records::OperationReport::Begin("calibrate " + stage, arguments);
    CAdjustmentDialog dialog(scanner, owner, LimitsForWindows().value_or(SequenceLimits::FromSettings()));
    dialog.SetFlags(flags);
    const int result = ShowModalTranslated(dialog, IDD_ADJUSTMENT);
    recorder.Record(SequenceReport(dialog.Engine(), stage, std::move(report)));
    return result;
}

int RunAdjustmentFunction(CScanner& scanner, Dialog* owner, AdjustmentSequence::WorkerFunction function)
{
    CAdjustmentDialog dialog(scanner, owner, LimitsForWindows().value_or(SequenceLimits::FromSettings()));
    // Must come before the window is shown, or the engine would start without the function.
    dialog.SetFunction(std::move(function));
    return ShowModalTranslated(dialog, IDD_ADJUSTMENT);
}

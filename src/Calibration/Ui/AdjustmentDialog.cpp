#include "Calibration/Ui/AdjustmentDialog.h"

#include "Platform/Ui/UiServices.h"
#include "Resources/CalibrationTemplates.h"
#include "Base/Language.h"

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
    void SetProgressText(const std::string& text) override { m_dialog.SetItemText(IDC_ADJUST_PROGRESS, text); }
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

CAdjustmentDialog::CAdjustmentDialog(CScanner& scanner, Dialog* parent, SequenceLimits limits)
    : Dialog(kAdjustmentTemplate, parent), m_window(std::make_unique<Window>(*this)),
      m_engine(scanner, *m_window, limits)
{
}

CAdjustmentDialog::~CAdjustmentDialog()
{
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
    m_engine.RequestStop();
    SetItemText(IDC_ADJUST_PROGRESS, Translate("Stopping at the next safe point..."));
}

void CAdjustmentDialog::OnDestroy()
{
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

int RunAdjustmentSequence(CScanner& scanner, Dialog* owner, const SequenceFlags& flags)
{
    CAdjustmentDialog dialog(scanner, owner, LimitsForWindows().value_or(SequenceLimits::FromSettings()));
    dialog.SetFlags(flags);
    return ShowModalTranslated(dialog, IDD_ADJUSTMENT);
}

int RunAdjustmentFunction(CScanner& scanner, Dialog* owner, AdjustmentSequence::WorkerFunction function)
{
    CAdjustmentDialog dialog(scanner, owner, LimitsForWindows().value_or(SequenceLimits::FromSettings()));
    dialog.SetFunction(std::move(function));
    return ShowModalTranslated(dialog, IDD_ADJUSTMENT);
}

/*
 * Runs work on a second thread while a modal box shows a message. The two sides share only
 * atomics: the worker sets a finished flag as its last step, the box polls it on a timer and
 * closes itself, and a cancel sets the optional stop flag. The result is read after the join.
 */
#include "Platform/Ui/WaitDialog.h"

#include "Platform/Ui/Dialog.h"

#include <atomic>
#include <exception>
#include <thread>

const DialogTemplate kWaitDialogTemplate = {
    kWaitDialogTemplateId,
    "",
    150,
    38,
    DlgStyle::kModalFrame,
    {
        {kWaitDialogTextId, ControlKind::Static, "", 7, 15, 136, 9, CtlStyle::kCenter | CtlStyle::kNoPrefix},
    }};
TOVIK_REGISTER_DIALOG_TEMPLATE(kWaitDialogTemplate);

namespace {

class WaitDialog : public Dialog {
public:
    WaitDialog(Dialog* owner, std::string message, std::atomic<bool>& finished, std::atomic<bool>* stop)
        : Dialog(kWaitDialogTemplate, owner), m_message(std::move(message)), m_finished(finished),
          m_stop(stop)
    {
    }

protected:
    bool OnInitDialog() override
    {
        SetTimer(kWaitDialogTimerId, 100);
        TranslateWindow();
        // Set after TranslateWindow, because the caller passes the message already translated.
        SetItemText(kWaitDialogTextId, m_message);
        return true;
    }

    void OnTimer(int timerId) override
    {
        // Polling keeps all dialog calls on the dialog's own thread. Work that finishes before the
        // box appears is noticed at the first tick.
        if (timerId == kWaitDialogTimerId && m_finished.load()) {
            KillTimer(kWaitDialogTimerId);
            EndDialog(IDOK);
        }
    }

    // Enter, Escape and the close box: the box ends only on the timer. Escape and the
    // close box ask work that can stop to do so.
    void OnOK() override {}
    void OnCancel() override { RequestStop(); }
    void OnClose() override { RequestStop(); }

private:
    void RequestStop()
    {
        // Without a stop flag, Escape and the close box do nothing.
        if (m_stop)
            m_stop->store(true);
    }

    std::string m_message;
    std::atomic<bool>& m_finished;
    std::atomic<bool>* m_stop;
};

std::optional<CCmdError> Run(Dialog* owner, const std::string& message, WaitWork work,
                             std::atomic<bool>* stop)
{
    std::atomic<bool> finished{false};
    std::optional<CCmdError> result;
    // The worker uses this function's locals by reference, so the join must come before the
    // return.
    std::thread worker([&] {
        try {
            if (work) {
                result = work();
            }
        } catch (const CCmdError& error) {
            result = error;
        } catch (const std::exception& error) {
            result = CCmdError(error.what());
        } catch (...) {
            // An exception leaving a thread function would end the process, so each kind becomes a
            // result.
            result = CCmdError("Unknown error");
        }
        // Reached on every path, after result is written; otherwise the box would stay open.
        finished.store(true);
    });
    WaitDialog dialog(owner, message, finished, stop);
    ShowModalTranslated(dialog, kWaitDialogTemplateId);
    worker.join();
    return result;
}

} // namespace

std::optional<CCmdError> RunInWaitDialog(Dialog* owner, const std::string& message, WaitWork work)
{
    return Run(owner, message, std::move(work), nullptr);
}

std::optional<CCmdError> RunInWaitDialog(Dialog* owner, const std::string& message, WaitWork work,
                                         std::atomic<bool>& stop)
{
    return Run(owner, message, std::move(work), &stop);
}

#include "Diagnostics/Ui/TestDialog.h"

#include "Base/Language.h"
#include "Calibration/Scanner.h"
#include "Diagnostics/WaveRecord.h"
#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/DiagnosticTemplates.h"
#include "Scanner/ScannerRestart.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace {

// Kept for the whole run of the program; the dialog comes and goes.
std::atomic<bool> g_blinking{false};

// The edit's text as an unsigned number; anything else counts as 0.
uint64_t EditNumber(const Dialog& dialog, int id)
{
    bool ok = false;
    const int64_t value = dialog.GetItemInt(id, &ok);
    return ok && value >= 0 ? uint64_t(value) : 0;
}

} // namespace

CTestDialog::CTestDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kTestTemplate, parent), m_scanner(scanner)
{
}

bool CTestDialog::BlinkState()
{
    return g_blinking.load();
}

void CTestDialog::SetBlinkState(bool blinking)
{
    g_blinking.store(blinking);
}

bool CTestDialog::OnInitDialog()
{
    return true; // shown as written
}

bool CTestDialog::OnCommand(int id, int code)
{
    switch (id) {
    case IDC_TEST_CLOSE:
        EndDialog(IDCANCEL);
        return true;
    case IDC_TEST_RECONNECT:
        ResetAndRetry();
        return true;
    case IDC_TEST_RESELECT4:
        Restart(false, false);
        return true;
    case IDC_TEST_BOOT4:
        Restart(true, false);
        return true;
    case IDC_TEST_RESELECT:
        Restart(false, true);
        return true;
    case IDC_TEST_BOOT:
        Restart(true, true);
        return true;
    case IDC_TEST_UNIT_READY:
        TestUnitReady();
        return true;
    case IDC_TEST_INQUIRY:
        Inquiry();
        return true;
    case IDC_TEST_READ_BUFFER:
        ReadBuffer();
        return true;
    case IDC_TEST_TEMP_DESCRIPTOR: {
        CTempDescriptorDialog dialog(this);
        ShowModalTranslated(dialog, IDD_TEMP_DESCRIPTOR);
        return true;
    }
    case IDC_TEST_BLINK:
        BlinkPowerLed();
        return true;
    case IDC_TEST_REGIST_DATA: {
        CRegistDataDialog dialog(m_scanner, this);
        ShowModalTranslated(dialog, IDD_REGIST_DATA);
        return true;
    }
    case IDC_TEST_DFD_WAVE:
        SaveWave();
        return true;
    default:
        return Dialog::OnCommand(id, code);
    }
}

bool CTestDialog::RunWaiting(const std::function<std::optional<CCmdError>()>& work)
{
    const std::optional<CCmdError> error = RunInWaitDialog(this, Translate("Wait..."), work);
    if (error)
        MessageBox(error->ErrorText());
    return !error;
}

void CTestDialog::ResetAndRetry()
{
    RestartWaits waits;
    waits.settle = std::chrono::milliseconds(m_timing.resetSettleMs);
    waits.pause = std::chrono::milliseconds(m_timing.retryPauseMs);
    waits.attempts = m_timing.attempts;
    RunWaiting([this, waits]() -> std::optional<CCmdError> {
        ScannerRestart restart(m_scanner, RestartInto::MainFirmware, waits);
        // Before each attempt: how many are left after it.
        restart.SetObserver([this](const RestartAttempt& attempt) {
            if (attempt.found == RestartAttempt::Found::Nothing)
                PostToDialog(
                    [this, left = attempt.left] { SetItemText(IDC_TEST_COUNTDOWN, std::to_string(left)); });
        });
        // No device after the last attempt ends the sequence without a message; an error
        // of the last attempt is shown.
        if (restart.Run() != ScannerRestart::Outcome::Connected &&
            restart.LastAttempt().found == RestartAttempt::Found::Error)
            return restart.LastAttempt().cause;
        return std::nullopt;
    });
}

void CTestDialog::Restart(bool boot, bool prompt)
{
    RestartWaits waits;
    waits.settle = std::chrono::milliseconds(prompt ? 0 : m_timing.restartWaitMs);
    waits.attempts = 1;
    ScannerRestart restart(m_scanner, boot ? RestartInto::BootProgram : RestartInto::MainFirmware, waits);
    if (prompt) {
        try {
            restart.SendCommand();
        } catch (const CCmdError& error) {
            MessageBox(error.ErrorText());
            return;
        }
        const auto shown = std::chrono::steady_clock::now();
        MessageBox(boot ? "boot" : "reset");
        // The scanner restarts while the prompt is up, on a virtual clock as well.
        m_scanner.Clock().Elapsed(std::chrono::steady_clock::now() - shown);
        if (!RunWaiting([&restart]() -> std::optional<CCmdError> {
                restart.Reconnect();
                return std::nullopt;
            }))
            return;
    } else if (!RunWaiting([&restart]() -> std::optional<CCmdError> {
                   restart.Run();
                   return std::nullopt;
               })) {
        return;
    }
    if (restart.LastOutcome() != ScannerRestart::Outcome::Connected)
        MessageBox(restart.Message(), {}, MB_ICONWARNING);
}

void CTestDialog::TestUnitReady()
{
    SetItemText(IDC_TEST_TUR_RESULT, "");
    try {
        m_scanner.TestUnitReady();
        SetItemText(IDC_TEST_TUR_RESULT, "OK");
    } catch (const CCmdError& error) {
        MessageBox(error.ErrorText());
    }
}

void CTestDialog::Inquiry()
{
    SetItemText(IDC_TEST_INQUIRY_RESULT, "");
    try {
        ByteBuffer data;
        m_scanner.Inquiry(data, 36);
        SetItemText(IDC_TEST_INQUIRY_RESULT, std::string(reinterpret_cast<const char*>(data.Data()) + 8, 28));
    } catch (const CCmdError& error) {
        MessageBox(error.ErrorText());
    }
}

void CTestDialog::ReadBuffer()
{
    const uint64_t size = EditNumber(*this, IDC_TEST_BYTES);
    const uint64_t count = EditNumber(*this, IDC_TEST_COUNT);
    if (size > uint64_t(CScanner::kMaxTransferLength)) {
        MessageBox("ReadBuffer: at most 16777215 bytes per read.", {}, MB_ICONWARNING);
        return;
    }
    int64_t elapsedMs = 0;
    const bool done = RunWaiting([&]() -> std::optional<CCmdError> {
        ByteBuffer buffer(static_cast<int32_t>(size));
        const auto start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < count; ++i)
            m_scanner.ReadMemory(kReadBufferAddress, buffer);
        const auto end = std::chrono::steady_clock::now();
        elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
        return std::nullopt;
    });
    if (!done)
        return;
    char text[64];
    if (elapsedMs > std::numeric_limits<int32_t>::max())
        std::snprintf(text, sizeof text, "Cannot display");
    else
        std::snprintf(text, sizeof text, "%d [msec]", int(elapsedMs));
    char caption[96];
    std::snprintf(caption, sizeof caption, "ReadBuffer %" PRIu64 "[Bytes] x %" PRIu64, size, count);
    MessageBox(text, caption);
}

void CTestDialog::BlinkPowerLed()
{
    const bool blinking = BlinkState();
    try {
        m_scanner.SetPowerLedBlink(!blinking);
    } catch (const CCmdError&) {
        // the state follows the button all the same
    }
    SetBlinkState(!blinking);
}

void CTestDialog::SaveWave()
{
    if (m_scanner.DownloadMode())
        return;
    ByteBuffer wave;
    try {
        wave = ReadWaveRecord(m_scanner);
    } catch (const CCmdError& error) {
        MessageBox(error.ErrorText());
        return;
    }
    const std::string path = GetSaveFileName(this, "Dat File(*.dat)|*.dat|All Files(*.*)|*.*||", {}, "dat");
    if (path.empty())
        return;
    const std::string error = WriteAtFileStart(path, wave.Data(), size_t(wave.Size()));
    if (!error.empty())
        MessageBox("The wave record was not saved.\n" + path + ": " + error, {}, MB_ICONERROR);
}

CTempDescriptorDialog::CTempDescriptorDialog(Dialog* parent) : Dialog(kTempDescriptorTemplate, parent) {}

bool CTempDescriptorDialog::OnInitDialog()
{
    LimitItemText(IDC_TEMP_DESCRIPTOR, 8);
    return true;
}

CRegistDataDialog::CRegistDataDialog(CScanner& scanner, Dialog* parent)
    : Dialog(kRegistDataTemplate, parent), m_scanner(scanner)
{
}

bool CRegistDataDialog::OnInitDialog()
{
    try {
        const auto [first, second] = m_scanner.ReadRegistData(0);
        SetItemInt(IDC_REGIST_FIRST, first);
        SetItemInt(IDC_REGIST_SECOND, second);
    } catch (const CCmdError& error) {
        MessageBox("The registration data cannot be read.\n" + error.ErrorText());
    }
    return true;
}

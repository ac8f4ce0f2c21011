#include "Diagnostics/Ui/TestDialog.h"

#include "Diagnostics/WaveRecord.h"
#include "Platform/Ui/UiServices.h"
#include "Platform/Ui/WaitDialog.h"
#include "Resources/DiagnosticTemplates.h"
#include "Scanner/Scanner.h"
#include "Base/Language.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

// Kept for the whole run of the program; the dialog comes and goes.
std::atomic<bool> g_blinking{false};

constexpr int kOpenFull = 0;         // reconnect with full identification
constexpr int kOpenDownloadMode = 3; // reconnect assuming the boot program

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The edit's text as an unsigned number; anything else counts as 0.
uint64_t EditNumber(const Dialog& dialog, int id)
{
    bool ok = false;
    const int64_t value = dialog.GetItemInt(id, &ok);
    return ok && value >= 0 ? uint64_t(value) : 0;
}

} // namespace

CTestDialog::CTestDialog(CScanner& scanner, Dialog* parent) : Dialog(kTestTemplate, parent), m_scanner(scanner)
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
    const Timing timing = m_timing;
    RunWaiting([this, timing]() -> std::optional<CCmdError> {
        m_scanner.ResetCommand();
        m_scanner.Close();
        Sleep(timing.resetSettleMs);
        for (int attempt = 1; attempt <= timing.attempts; ++attempt) {
            const int left = timing.attempts - attempt;
            PostToDialog([this, left] { SetItemText(IDC_TEST_COUNTDOWN, std::to_string(left)); });
            try {
                if (m_scanner.OpenScanner(kOpenFull))
                    return std::nullopt;
            } catch (const CCmdError& error) {
                if (left == 0)
                    return error;
            }
            if (left > 0)
                Sleep(timing.retryPauseMs);
        }
        return std::nullopt; // no device after the last attempt
    });
}

void CTestDialog::Restart(bool boot, bool prompt)
{
    const int flags = boot ? kOpenDownloadMode : kOpenFull;
    bool found = true;
    auto reconnect = [this, flags, &found]() -> std::optional<CCmdError> {
        found = m_scanner.OpenScanner(flags);
        return std::nullopt;
    };
    if (prompt) {
        try {
            if (boot)
                m_scanner.BootCommand();
            else
                m_scanner.ResetCommand();
            m_scanner.Close();
        } catch (const CCmdError& error) {
            MessageBox(error.ErrorText());
            return;
        }
        MessageBox(boot ? "boot" : "reset");
        if (!RunWaiting(reconnect))
            return;
    } else {
        const int waitMs = m_timing.restartWaitMs;
        if (!RunWaiting([this, boot, waitMs, &reconnect]() -> std::optional<CCmdError> {
                if (boot)
                    m_scanner.BootCommand();
                else
                    m_scanner.ResetCommand();
                m_scanner.Close();
                Sleep(waitMs);
                return reconnect();
            }))
            return;
    }
    if (!found)
        MessageBox("The scanner did not come back.", {}, MB_ICONWARNING);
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

// The wait for the scanner after a restart into its boot program.
#include "Scanner/Scanner.h"

#include "Base/Language.h"
#include "Base/Log.h"
#include "DeviceLink/CmdError.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

constexpr int32_t kReconnectPollMs = 250;
constexpr int32_t kStopPollMs = 50;

} // namespace

void CScanner::WaitMs(int32_t ms)
{
    if (m_calibrationState.m_wait)
        m_calibrationState.m_wait(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CScanner::ReconnectInDownloadMode()
{
    // The boot program comes up as a new device: the old handle is stale. Until it is
    // back, opening finds nothing.
    Close();
    const int32_t boundMs = m_calibrationState.m_reconnectBoundMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    const std::function<bool()> stop = m_calibrationState.m_stopWaiting;
    const auto stopped = [&stop] { return stop && stop(); };
    const auto stopNow = [&] {
        LogPrintf("change boot mode: the wait for the scanner was stopped\r\n");
        throw CWaitStopped(Translate("The wait for the scanner's boot program was stopped."));
    };
    // What the last attempt found: the message names it.
    std::string failure;
    for (;;) {
        if (stopped())
            stopNow();
        try {
            if (OpenScanner(3)) {
                try {
                    TestUnitReady();
                    return;
                } catch (const CCmdError& error) {
                    failure = Translate("it does not answer TEST UNIT READY:") + " " + error.ErrorText();
                }
                Close();
            } else {
                failure = Translate("no scanner is attached");
            }
        } catch (const CCmdError& error) {
            failure = Translate("it cannot be opened:") + " " + error.ErrorText();
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // The pause between attempts in short steps: a stop request ends it at once.
        for (int32_t waited = 0; waited < kReconnectPollMs; waited += kStopPollMs) {
            if (stopped())
                stopNow();
            WaitMs(kStopPollMs);
        }
    }
    while (!failure.empty() && (failure.back() == '.' || failure.back() == ' '))
        failure.pop_back();
    LogPrintf("change boot mode: no scanner after %d ms: %s\r\n", boundMs, failure.c_str());
    char text[64];
    if (boundMs % 1000 == 0)
        std::snprintf(text, sizeof text, " (%d s): ", boundMs / 1000);
    else if (boundMs > 1000)
        std::snprintf(text, sizeof text, " (%.1f s): ", boundMs / 1000.0);
    else
        std::snprintf(text, sizeof text, " (%d ms): ", boundMs);
    throw CCmdError(Translate("The scanner did not answer in its boot program") + text + failure + ".");
}

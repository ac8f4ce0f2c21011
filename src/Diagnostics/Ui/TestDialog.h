#pragma once

#include "Platform/Ui/Dialog.h"

#include <functional>
#include <optional>
#include <string>

class CScanner;
class CCmdError;

// The Test dialog (template 150; its texts are not translated): restarts with
// reconnection, TEST UNIT READY, INQUIRY, timed memory reads, the power LED blink, the
// registration data and a save of the double-feed wave record. Command errors show
// their text. Restarts, reconnections and the timed reads run behind the wait dialog,
// so the window never stops answering.
class CTestDialog : public Dialog {
public:
    // The waits of the restart buttons; tests shorten them.
    struct Timing {
        int resetSettleMs = 6000; // "&Test": after the reset, before the first attempt
        int retryPauseMs = 1000;  // "&Test": between two attempts
        int attempts = 10;
        int restartWaitMs = 4000; // "&Reselect 4[sec]", "&Boot 4[sec]"
    };
    static constexpr uint32_t kReadBufferAddress = 0x10000000;

    CTestDialog(CScanner& scanner, Dialog* parent = nullptr);

    void SetTiming(const Timing& timing) { m_timing = timing; }
    // The power LED blink state, kept for the whole run of the program.
    static bool BlinkState();
    static void SetBlinkState(bool blinking);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    // Reset and reconnect with retries; the countdown goes to label 1138.
    void ResetAndRetry();
    // Reset or boot, close, then the wait or the prompt, then reconnect.
    void Restart(bool boot, bool prompt);
    void TestUnitReady();
    void Inquiry();
    void ReadBuffer();
    void BlinkPowerLed();
    void SaveWave();
    // Runs work behind the wait dialog; its error, if any, is shown here.
    bool RunWaiting(const std::function<std::optional<CCmdError>()>& work);

    CScanner& m_scanner;
    Timing m_timing;
};

// The Temp Descriptor ID dialog (template 162): takes up to 8 characters and sends nothing.
class CTempDescriptorDialog : public Dialog {
public:
    explicit CTempDescriptorDialog(Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

// The registration data dialog (template 205): the scanner's registration pair as two
// signed 16-bit numbers. A failed read is shown in a message box; the dialog stays.
class CRegistDataDialog : public Dialog {
public:
    CRegistDataDialog(CScanner& scanner, Dialog* parent = nullptr);

protected:
    bool OnInitDialog() override;

private:
    CScanner& m_scanner;
};

#pragma once

#include "Base/Profile.h"
#include "Bytes/ByteBuffer.h"
#include "Diagnostics/DfdSensorPoller.h"
#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"
#include "Scanner/MotorController.h"

#include <cstdint>
#include <optional>

class CScanner;
class CCmdError;

// The "Double Feed Detection" dialog (template 199): the double-feed parameter block (DA
// start value, coefficient, ratio shown as a thickness) and the detection light, the two
// double-feed channels live from a poll thread, the main motor for paper to pass, a test
// scan with the levels it measured, and a small thickness calculator. Every number is
// shown and typed in decimal or hexadecimal. "&Set" writes the block back as it was read
// with its first six bytes changed, so the values behind them (the thickness target of
// the double-feed adjustment) stay. A command that fails shows its text; the dialog
// stays usable.
class CDfdSettingsDialog : public Dialog {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kTimerMs = 100;

    struct Values {
        uint16_t da = 0, coefficient = 0, ratio = 0, thickness = 0;
        uint8_t light = 0, previousLight = 0;
        int32_t a = 0, b = 0, c = 0; // the calculator
        uint16_t typical = 0, max = 0, min = 0, ad = 0;
        uint8_t ch2 = 0, ch3 = 0;
    };

    // Each "&Set" is a station record ("dfd-settings").
    CDfdSettingsDialog(CScanner& scanner, records::OperationRecorder& recorder, Dialog* parent = nullptr);
    ~CDfdSettingsDialog() override;

    const Values& Held() const { return m_values; }
    bool Hex() const { return m_hex; }
    DfdSensorPoller& Poller() { return m_poller; }

    // The calculator's text: "A * B / C = R[um]", R = A x B / C (0 when C is 0).
    static std::string CalculatorText(int32_t a, int32_t b, int32_t c);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int timerId) override;
    void OnDestroy() override;

private:
    std::string Format(uint32_t value) const;
    void ShowAll();
    void ReadParameters();
    // Reads a number edit for a field of minimum..maximum; a value that does not fit, or
    // a decimal text that is no number, is shown in a message box naming the field.
    std::optional<int64_t> Take(int id, const char* name, int64_t minimum, int64_t maximum);
    // All taken; a thickness of 0 ("Illegal Value": the DA value and the coefficient are
    // taken, nothing further); or a value refused (nothing taken).
    enum class Taken { All, IllegalThickness, Refused };
    Taken TakeEdits();
    void Set();
    void Calculate();
    void Scan();
    void ToggleMotor();
    void ShowError(const CCmdError& error);

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    Values m_values;
    ByteBuffer m_block{64}; // the parameter block as read: Set changes only its first six bytes
    bool m_hex = true;
    bool m_lightChanged = false;
    ProfileInt m_calA, m_calB, m_calC;
    MotorController m_motor;
    DfdSensorPoller m_poller;
};

#pragma once

#include "Diagnostics/SensorPoller.h"
#include "Platform/Ui/Dialog.h"
#include "Records/OperationRecorder.h"
#include "Scanner/LedController.h"
#include "Scanner/MotorController.h"

#include <QImage>

#include <array>
#include <cstdint>

class CScanner;

// The Dcon Check dialog (template 153): the main and pick motor and the LEDs switched by
// hand, five paper-path sensors shown as pictures from the poll thread's last sensor
// word every 100 ms, and the double-feed light value of the calibration settings. Motor
// and LED command errors are dropped; a failed sensor read shows every sensor clear.
// When the window goes, the poll thread is stopped first (at most 10 s), then the LEDs
// are switched off and the motors stopped.
class CDconCheckDialog : public Dialog {
public:
    static constexpr int kTimerId = 100;
    static constexpr int kPollMs = 100;

    // The recorder takes the records of the adjustment and of the settings it opens.
    CDconCheckDialog(CScanner& scanner, records::OperationRecorder& recorder, int userLevel,
                     Dialog* parent = nullptr);
    ~CDconCheckDialog() override;

    // The sensor word the pictures show now.
    uint32_t ShownWord() const { return m_shownWord; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int timerId) override;
    void OnDestroy() override;

private:
    struct MotorControls {
        int button, speed, colour, direction;
    };

    void ShowSensors(uint32_t word);
    void ToggleMotor(MotorController& motor, int button);
    // Stops a running motor, applies the list's choice and starts it again.
    void ChangeMotor(MotorController& motor, const MotorControls& controls, int list);
    void ToggleLed(int id);
    void StoreDfdLight();
    void ShowDfdLight();
    void OpenPaperAdjust();
    void OpenDfdSetting();

    CScanner& m_scanner;
    records::OperationRecorder& m_recorder;
    int m_userLevel;
    MotorController m_main;
    MotorController m_pick;
    LedController m_leds;
    SensorPoller m_poller;
    std::array<std::array<QImage, 2>, 5> m_pictures; // per sensor: clear, set
    uint32_t m_shownWord = 0;
    bool m_sensorsShown = false;
};

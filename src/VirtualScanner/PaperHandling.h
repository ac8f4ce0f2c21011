#pragma once

// The paper path and its motors: the path itself (PaperPath.h: tray, sheet, sensors, door
// and cover), the main, pick and third motor, and the commands that move paper: the motor
// commands and object position. The main and pick motor drive the path; the AD converter
// sees what the motors do to the board.
//
// Faults: door-open and cover-open keep the door or the cover open (the motors stop and
// cannot start; object position fails); empty-feeder keeps the tray empty.

#include "VirtualScanner/AdConverter.h"
#include "VirtualScanner/CommandRequest.h"
#include "VirtualScanner/FaultSet.h"
#include "VirtualScanner/PaperPath.h"

#include <cstdint>

class PaperHandling {
public:
    struct Motor {
        uint16_t speed = 0;
        bool reverse = false, colour = false;
        bool Running() const { return speed != 0; }
    };

    // Status word bits of the motors.
    static constexpr uint32_t kMainMotorOn = 0x00010000;
    static constexpr uint32_t kPickMotorOn = 0x00020000;
    static constexpr uint32_t kThirdMotorOn = 0x00040000;

    PaperHandling(const FaultSet& faults, PaperPath::Clock clock, AdConverter& ad);

    PaperPath& Path() { return m_paper; }
    const PaperPath& Path() const { return m_paper; }
    const Motor& MainMotor() const { return m_main; }
    const Motor& PickMotor() const { return m_pick; }
    const Motor& ThirdMotor() const { return m_third; }
    // A feed motor runs.
    bool FeedMotorsRunning() const { return m_main.Running() || m_pick.Running(); }
    // The paper path's sensors and the motor bits of the status word.
    uint32_t StatusBits();

    // The operator's side: sheets in the tray (none with empty-feeder), door and cover.
    // Opening the door or the cover stops the motors; the faults keep theirs open.
    void SetTraySheets(int sheets);
    void SetDoorOpen(bool open);
    void SetCoverOpen(bool open);
    // Motors off; the rollers' start-up run puts a sheet in the path out.
    void Restart();

    void MainMotorCommand(CommandRequest& r) { MotorCommand(r, m_main, false); }
    void PickMotorCommand(CommandRequest& r) { MotorCommand(r, m_pick, false); }
    void ThirdMotorCommand(CommandRequest& r) { MotorCommand(r, m_third, true); }
    void ObjectPosition(CommandRequest& r);

private:
    void MotorCommand(CommandRequest& r, Motor& motor, bool third);
    void StopMotors();
    // The feed motors as the paper path sees them, after a motor command.
    void DriveFeedMotors();

    const FaultSet& m_faults;
    AdConverter& m_ad;
    PaperPath m_paper;
    Motor m_main, m_pick, m_third;
};

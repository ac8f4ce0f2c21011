/*
 * Turns motor commands and object position into movement on the paper path. The state of the three
 * motors is kept here, and each change to it ends in DriveFeedMotors, so that the path and the AD
 * converter follow. An open door or cover stops the motors.
 */
#include "VirtualScanner/PaperHandling.h"

#include "Bytes/BigEndian.h"

PaperHandling::PaperHandling(const FaultSet& faults, PaperPath::Clock clock, AdConverter& ad)
    : m_faults(faults), m_ad(ad), m_paper(std::move(clock))
{
    m_paper.SetDoorOpen(m_faults.doorOpen);
    m_paper.SetCoverOpen(m_faults.coverOpen);
}

uint32_t PaperHandling::StatusBits()
{
    uint32_t word = m_paper.Sensors();
    if (m_main.Running()) {
        word |= kMainMotorOn;
    }
    if (m_pick.Running()) {
        word |= kPickMotorOn;
    }
    if (m_third.Running()) {
        word |= kThirdMotorOn;
    }
    return word;
}

void PaperHandling::SetTraySheets(int sheets)
{
    m_paper.SetTraySheets(m_faults.emptyFeeder ? 0 : sheets);
}

void PaperHandling::SetDoorOpen(bool open)
{
    m_paper.SetDoorOpen(open || m_faults.doorOpen);
    // The path drops only its own drives; without StopMotors the status bits would still show
    // running motors.
    if (m_paper.Blocked()) {
        StopMotors();
    }
}

void PaperHandling::SetCoverOpen(bool open)
{
    m_paper.SetCoverOpen(open || m_faults.coverOpen);
    if (m_paper.Blocked()) {
        StopMotors();
    }
}

void PaperHandling::Restart()
{
    StopMotors();
    m_paper.Restart();
}

void PaperHandling::StopMotors()
{
    m_main = m_pick = m_third = Motor{};
    DriveFeedMotors();
}

void PaperHandling::DriveFeedMotors()
{
    // The third motor moves no paper, so the path is not told of it.
    m_paper.SetDrives({m_main.speed, m_main.reverse}, {m_pick.speed, m_pick.reverse});
    m_ad.MotorsChanged(m_main.Running());
}

void PaperHandling::MotorCommand(CommandRequest& r, Motor& motor, bool third)
{
    r.ExpectOut(r.Triple(6), 3);
    const uint16_t speed = BigEndian::Word(r.out);
    const uint8_t flags = r.out[2];
    // The third motor is only switched, speed 0 or 1; the others take up to 1200.
    if (flags > 3 || (third ? speed > 1 : speed > 1200)) {
        InvalidParameter();
    }
    // Speed 0 is accepted even with the door open.
    if (speed != 0 && m_paper.Blocked()) {
        CoverOpenError();
    }
    motor.speed = speed;
    motor.reverse = (flags & 2) != 0;
    motor.colour = (flags & 1) != 0;
    DriveFeedMotors();
}

void PaperHandling::ObjectPosition(CommandRequest& r)
{
    if ((r.cdb[1] & 0xF8) != 0) {
        InvalidCdb();
    }
    r.Expect(DataDirection::None, 0);
    if (m_paper.Blocked()) {
        CoverOpenError();
    }
    const int type = r.cdb[1] & 7;
    // Types other than 1, 4 and 5 move nothing and raise no error here.
    if (type == 1 || type == 5) {
        m_paper.TakeSheetIn();
    } else if (type == 4) {
        m_paper.PutSheetOut();
    }
}

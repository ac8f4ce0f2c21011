#include "VirtualScanner/Board.h"

#include "Bytes/BigEndian.h"

#include <array>
#include <vector>

void Board::Restart()
{
    m_leds = 0;
    m_ledFlag = 0;
    m_powerLedBlink = false;
}

uint32_t Board::Status()
{
    return m_paper.StatusBits() | (m_powerLedBlink ? kPowerLedBlinking : 0);
}

void Board::SetLeds(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 5);
    if ((r.out[0] & ~0x77) != 0 || r.out[2] > 1) {
        InvalidParameter();
    }
    m_leds = r.out[0];
    m_ledFlag = r.out[2];
}

void Board::PowerLed(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 8);
    if (r.out[2] != 0 && r.out[2] != 2) {
        InvalidParameter();
    }
    m_powerLedBlink = r.out[2] == 2;
}

void Board::StatusWord(CommandRequest& r)
{
    // The status word is 4 bytes; a request for 2 gets its upper half.
    const uint32_t n = r.Triple(6);
    if (n != 4 && n != 2) {
        InvalidCdb();
    }
    r.Expect(DataDirection::In, n);
    std::vector<uint8_t> word(4);
    BigEndian::PutLong(word.data(), Status());
    word.resize(n);
    r.Send(std::move(word));
}

void Board::ScannerState(CommandRequest& r)
{
    r.ExpectIn(r.cdb[4], 8);
    std::vector<uint8_t> state(8, 0);
    BigEndian::PutLong(state.data(), Status());
    const uint32_t second = uint32_t(m_leds) | (m_paper.MainMotor().Running() ? 0x100u : 0) |
                            (m_paper.PickMotor().Running() ? 0x200u : 0) |
                            (m_paper.ThirdMotor().Running() ? 0x400u : 0) | (m_powerLedBlink ? 0x800u : 0) |
                            (m_doubleFeed.AdjustMode() ? 0x1000u : 0);
    BigEndian::PutLong(state.data() + 4, second);
    r.Send(std::move(state));
}

void Board::AdReadings(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 16);
    AdConverter::Inputs in;
    in.adjustMode = m_doubleFeed.AdjustMode();
    in.dfdLevel = m_doubleFeed.ReceiveLevel(2);
    in.dfdThickness = m_doubleFeed.ReceiveLevel(3);
    const uint32_t sensors = m_paper.Path().Sensors();
    in.feedSensor = (sensors & PaperPath::kFeedSensor) != 0;
    in.registSensor = (sensors & PaperPath::kRegistSensor) != 0;
    in.doorOpen = (sensors & PaperPath::kDoorOpen) != 0;
    in.mainSpeed = m_paper.MainMotor().speed;
    in.pickSpeed = m_paper.PickMotor().speed;
    in.thirdMotor = m_paper.ThirdMotor().Running();
    const std::array<uint8_t, 16> ad = m_ad.Read(in);
    r.Send(std::vector<uint8_t>(ad.begin(), ad.end()));
}

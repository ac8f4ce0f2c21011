#include "VirtualScanner/AdConverter.h"

#include "VirtualScanner/SeededNoise.h"
#include "VirtualScanner/VirtualScannerOptions.h"

#include <algorithm>

namespace {

// The board warms 1 count per 6 s of the main motor, up to 16, and cools 1 per 12 s.
constexpr double kWarmPerMs = 1.0 / 6000;
constexpr double kCoolPerMs = 1.0 / 12000;
constexpr double kMaxWarmth = 16;

} // namespace

AdConverter::AdConverter(uint64_t seed, Clock clock)
    : m_seed(seed), m_clock(clock ? std::move(clock) : SteadyClockMs)
{
    m_lastMs = m_clock();
}

void AdConverter::Advance()
{
    const int64_t now = m_clock();
    // A clock that steps back counts as no time passed.
    const double dt = double(std::max<int64_t>(0, now - m_lastMs));
    m_lastMs = now;
    // From cold, 30 s of running give 30000 / 6000 = 5 counts; 30 s at rest then take 2.5 off
    // again.
    m_warmth = std::clamp(m_warmth + (m_mainRunning ? dt * kWarmPerMs : -dt * kCoolPerMs), 0.0, kMaxWarmth);
}

void AdConverter::MotorsChanged(bool mainRunning)
{
    Advance();
    m_mainRunning = mainRunning;
}

std::array<uint8_t, 16> AdConverter::Read(const Inputs& in)
{
    Advance();
    ++m_readings;
    std::array<uint8_t, 16> ad{};
    ad[0] = in.adjustMode ? 1 : 0;
    ad[1] = uint8_t(kBoardTemperature + int(m_warmth));
    ad[2] = in.dfdLevel;
    ad[3] = in.dfdThickness;
    ad[4] = in.feedSensor ? 0xD8 : 0x18;
    ad[5] = in.registSensor ? 0xD0 : 0x20;
    ad[6] = in.doorOpen ? 0xE0 : 0x10;
    const int motors = (in.mainSpeed ? 3 : 0) + (in.pickSpeed ? 3 : 0) + (in.thirdMotor ? 1 : 0);
    // The reading number goes into the hash, so the ripple can differ between readings while the
    // same seed and sequence repeat it.
    const int ripple = motors ? SeededNoise::Noise(SeededNoise::Hash(m_seed, 0xAD7, m_readings), 1) : 0;
    ad[7] = uint8_t(kSupply - motors + ripple);
    // The cap comes before the narrowing to a byte. Speed 1200 gives 0x30 + 60 = 0x6C.
    ad[8] = in.mainSpeed ? uint8_t(std::min(0xFF, 0x30 + in.mainSpeed / 20)) : kMotorIdleCurrent;
    ad[9] = in.pickSpeed ? uint8_t(std::min(0xFF, 0x28 + in.pickSpeed / 25)) : kMotorIdleCurrent;
    for (int i = 10; i < 16; ++i)
        ad[size_t(i)] = uint8_t(0x40 + i);
    return ad;
}

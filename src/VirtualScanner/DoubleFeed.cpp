/*
 * Connects the ultrasonic sensor to the commands that read, tune and record it. The drive register
 * and the 64 bytes of double-feed data live in the shared DeviceState, while the adjust mode and
 * the levels of the last page are kept here. A page scan calls MeasurePage, and ReadLevels later
 * returns what it stored. Live readings go through ReceiveLevel, which also supplies the strength
 * of the wave record.
 */
#include "VirtualScanner/DoubleFeed.h"

#include "Bytes/BigEndian.h"

#include "VirtualScanner/SeededNoise.h"

#include <algorithm>
#include <cmath>

namespace {
using BigEndian::PutWord;
using BigEndian::Word;
} // namespace

DoubleFeed::DoubleFeed(const FaultSet& faults, uint32_t seed, DeviceState& state, PaperHandling& paper)
    : m_seed(seed), m_state(state), m_paper(paper), m_sensor(seed, faults.dfd)
{
}

// The ultrasonic receiver (DoubleFeedSensor.h): channel 2 the level, 3 the thickness.
uint8_t DoubleFeed::ReceiveLevel(int channel)
{
    // Also goes into the jitter of WaveRecord, so successive records differ even in adjust mode.
    ++m_readingCount;
    return m_sensor.Reading(channel, m_paper.Path(), m_state.dfdRegister, m_adjustMode);
}

void DoubleFeed::MeasurePage(PaperPath::Medium medium)
{
    // The thickness value is the level through the sheet against the target of the
    // double-feed data (bytes 6..7).
    const int target = Word(m_state.dfdData.data() + 6);
    // 128 stands for a level exactly on target. With the factory register 0x80 paper reads 200 -
    // 76 = 124, and with target 96 the value is 124 + 128 - 96 = 156, give or take 1 of noise.
    const int e = std::clamp(
        int(m_sensor.PassReading(medium, m_state.dfdRegister, m_adjustMode)) + 128 - target, 0, 255);
    // One reading gives all four values, the extremes being 2 away: 156 becomes 156, 158, 154,
    // 156.
    m_levels = {uint16_t(e), uint16_t(std::min(e + 2, 255)), uint16_t(std::max(e - 2, 0)), uint16_t(e)};
}

void DoubleFeed::ReadLevels(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 16);
    std::vector<uint8_t> levels(16, 0);
    for (int i = 0; i < 4; ++i) {
        // The words start at the odd offset 1 and fill bytes 1 to 8; the other bytes stay 0.
        PutWord(levels.data() + 1 + 2 * i, m_levels[size_t(i)]);
    }
    r.Send(std::move(levels));
}

void DoubleFeed::ReadData(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 64);
    r.Send(std::vector<uint8_t>(m_state.dfdData.begin(), m_state.dfdData.end()));
}

void DoubleFeed::WriteData(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 64);
    // Copies a fixed 64 bytes, so the length check above has to come first.
    std::copy(r.out, r.out + 64, m_state.dfdData.begin());
    r.Persist();
}

void DoubleFeed::ReadDrive(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 1);
    r.Send({m_state.dfdRegister});
}

void DoubleFeed::WriteDrive(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 1);
    m_state.dfdRegister = r.out[0];
    r.Persist(CommandOutcome::Persistence::Working);
    // Called for every accepted write, because the sensor counts them to find the one at which the
    // cover opens.
    if (m_sensor.DriveWritten()) {
        m_paper.SetCoverOpen(true);
    }
}

void DoubleFeed::ReadWaveRecord(CommandRequest& r)
{
    r.ExpectIn(r.Triple(6), 1024);
    r.Send(WaveRecord());
}

void DoubleFeed::SetAdjustMode(CommandRequest& r)
{
    r.ExpectOut(r.Triple(6), 1);
    if (r.out[0] > 1) {
        InvalidParameter();
    }
    m_adjustMode = r.out[0] == 1;
}

std::vector<uint8_t> DoubleFeed::WaveRecord()
{
    std::vector<uint8_t> wave(1024, 0);
    // At most 255 * 8 = 2040, so the burst around the midpoint 2048 fits the 12-bit range even
    // with 4 of jitter.
    const double amplitude = double(ReceiveLevel(2)) * 8.0;
    for (int i = 0; i < 512; ++i) {
        // Rises in a straight line over 64 samples, then decays: at sample 224 it is down to 1/e,
        // about 0.37.
        const double envelope = i < 64 ? i / 64.0 : std::exp(-(i - 64) / 160.0);
        const int jitter = int(SeededNoise::Mix(m_seed * 31 + uint64_t(i) + (m_readingCount << 12)) % 9) - 4;
        const int v = 2048 + int(amplitude * envelope * std::sin(i * 0.7)) + jitter;
        PutWord(wave.data() + 2 * i, uint32_t(std::clamp(v, 0, 4095)));
    }
    return wave;
}

/*
 * Computes what the ultrasonic receiver reads from the drive register and from what lies in the
 * gap. Through and FreeAir give the exact level, and Reading and PassReading add noise and clamp
 * the result to a byte. The noise comes from the seed and a running count, so the same calls in
 * the same order give the same values again. The cover-open fault is parsed here too and strikes
 * by counting register writes.
 */
#include "VirtualScanner/DoubleFeedSensor.h"

#include "VirtualScanner/SeededNoise.h"

#include <algorithm>

bool DoubleFeedFaults::IsKind(const std::string& kind)
{
    return kind == "cover-open-on-dfd";
}

bool DoubleFeedFaults::Add(const std::string& kind, const std::string& value, bool hasValue,
                           std::string& error)
{
    if (!hasValue || value.empty()) {
        error = "fault \"" + kind + "\" needs a value: " + kind + "=N";
        return false;
    }
    uint64_t n = 0;
    // Nine digits at most, so an accepted count cannot overflow. The loop runs on after a bad
    // character, but the cleared flag rejects whatever n became.
    bool digits = value.size() <= 9;
    for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        n = n * 10 + uint64_t(c - '0');
    }
    if (!digits || n == 0) {
        error = kind + ": \"" + value + "\" is not a count of 1 to 999999999 register writes";
        return false;
    }
    coverOpenOnDrive = n;
    return true;
}

const char* DoubleFeedFaults::Usage()
{
    return "cover-open-on-dfd=N";
}

int DoubleFeedSensor::Through(PaperPath::Medium medium, uint8_t driveRegister)
{
    // Integer arithmetic: register 100 gives 200 - 60 = 140 for paper and 168 for film. Even
    // register 255 leaves 47.
    const int paper = std::max(0, 200 - int(driveRegister) * 3 / 5);
    return medium == PaperPath::Medium::Film ? std::min(255, paper * 6 / 5) : paper;
}

int DoubleFeedSensor::FreeAir(uint8_t driveRegister)
{
    // At register 100 this is 140 * 9 / 5 = 252; at register 0 it would be 360 and is held to 255.
    return std::min(255, Through(PaperPath::Medium::Paper, driveRegister) * 9 / 5);
}

int DoubleFeedSensor::Noise(int channel, bool adjustMode)
{
    if (adjustMode)
        return 0;
    // Gives -1, 0 or 1. The count moves on only here, so readings in adjust mode do not shift the
    // later noise.
    return int(SeededNoise::Mix(m_seed ^ (++m_readings << 8) ^ uint64_t(channel + 7)) % 3) - 1;
}

uint8_t DoubleFeedSensor::Reading(int channel, PaperPath& paper, uint8_t driveRegister, bool adjustMode)
{
    PaperPath::Medium medium = PaperPath::Medium::Film;
    // Film held in the gap wins: the path is then not asked and medium stays Film.
    const bool covered = m_filmInGap || paper.Covered(kSensorMm, &medium);
    int level = covered ? Through(medium, driveRegister) : FreeAir(driveRegister);
    if (channel == 3)
        level = covered ? level * 9 / 10 : level * 19 / 20;
    return uint8_t(std::clamp(level + Noise(channel, adjustMode), 0, 255));
}

uint8_t DoubleFeedSensor::PassReading(PaperPath::Medium medium, uint8_t driveRegister, bool adjustMode)
{
    // Channel -1 gives the passing sheet a noise input of its own, apart from live channels 2 and
    // 3.
    return uint8_t(std::clamp(Through(medium, driveRegister) + Noise(-1, adjustMode), 0, 255));
}

bool DoubleFeedSensor::DriveWritten()
{
    ++m_driveWrites;
    // Equality rather than "at least" makes the fault strike at one write only.
    return m_faults.coverOpenOnDrive && *m_faults.coverOpenOnDrive == m_driveWrites;
}
